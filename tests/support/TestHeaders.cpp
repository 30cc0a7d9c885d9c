// Builds the Qt headers the tests share into one precompiled header (see
// qln_add_test_headers in cmake/QuillonTargets.cmake); the program itself does
// nothing.
int main() {
    return 0;
}
