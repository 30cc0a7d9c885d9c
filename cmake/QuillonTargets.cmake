# Helpers shared by every folder of the tree.

set(QLN_WARNINGS -Wall -Wextra)

# qln_add_library(NAME SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A static library for one folder; the folder's parent is on the include path,
# so code includes "audio/PlayerEngine.h" style paths.
function(qln_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${QLN_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# The fonts a test sees: the suite's own set, whatever else the machine has
# installed, and a desktop's wider set for a second run of the tests that
# lay out or paint text (fontconfig files in tests/support/fonts/).
set(QLN_TEST_FONTS ${PROJECT_SOURCE_DIR}/tests/support/fonts/default.conf)
set(QLN_TEST_WIDE_FONTS ${PROJECT_SOURCE_DIR}/tests/support/fonts/wide.conf)

# Every test includes Qt Test, whose module header brings in the whole of Qt
# Core, Gui, Widgets and Network: parsing them was most of each test's compile
# time. They are compiled once, by a small program built with the tests' own
# options, into a precompiled header every test reuses. Qt Test's own headers
# stay out of it: they look at macros that differ from test to test (the
# test's folder, the Qt modules it links), which would make the header fit no
# test but its own. GCC only; QLN_TEST_HEADERS=OFF compiles each test whole.
option(QLN_TEST_HEADERS "Compile the Qt headers the tests share once" ON)
function(qln_add_test_headers)
    if(NOT QLN_TEST_HEADERS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        return()
    endif()
    # Linked with the modules every test links and no other, so that the
    # header is built with the macros every test defines; Qt Widgets is read
    # by its full path alone (a test without it never uses its declarations).
    add_executable(qln_test_headers ${PROJECT_SOURCE_DIR}/tests/support/TestHeaders.cpp)
    target_compile_options(qln_test_headers PRIVATE ${QLN_WARNINGS})
    target_compile_definitions(qln_test_headers PRIVATE QT_TESTLIB_LIB)
    target_link_libraries(qln_test_headers PRIVATE Qt6::Core Qt6::Gui Qt6::Network Qt6::DBus)
    set_target_properties(qln_test_headers PROPERTIES AUTOMOC OFF)
    target_precompile_headers(qln_test_headers PRIVATE
        <QtCore/QtCore> <QtGui/QtGui> <QtWidgets/QtWidgets> <QtNetwork/QtNetwork>)
endfunction()

# qln_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT seconds]
#              [PLATFORM qpa] [LAUNCHER command ...] [PAINTS_TEXT])
# One Qt Test executable run by CTest with the test environment: offscreen Qt
# (or the PLATFORM given), the file-backed ALSA device, no JACK server start,
# the suite's own fonts. TIMEOUT is a plain build's; a sanitizer build scales
# it (QLN_TEST_TIME_SCALE). LAUNCHER runs the test through a command (a
# virtual X server, for one). PAINTS_TEXT runs the test a second time, as
# NAME_wide_fonts, with the wider fonts. The test's own main (see
# tests/support/TestMain.h) gives it fresh application and XDG directories.
function(qln_add_test name)
    cmake_parse_arguments(ARG "PAINTS_TEXT" "TIMEOUT;PLATFORM" "SOURCES;LIBS;LABELS;LAUNCHER" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${QLN_WARNINGS})
    target_link_libraries(${name} PRIVATE qln_test_support Qt6::Test ${ARG_LIBS})
    if(TARGET qln_test_headers)
        target_precompile_headers(${name} REUSE_FROM qln_test_headers)
    endif()
    add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}>)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${QLN_TEST_TIME_SCALE}")
    if(NOT ARG_PLATFORM)
        set(ARG_PLATFORM offscreen)
    endif()
    set(env "QT_QPA_PLATFORM=${ARG_PLATFORM};ALSA_CONFIG_PATH=${QLN_TEST_ALSA_CONF};JACK_NO_START_SERVER=1"
            "FONTCONFIG_FILE=${QLN_TEST_FONTS}")
    if(QLN_TEST_TIME_SCALE GREATER 1)
        # Qt Test's own limit for one test function (five minutes), scaled
        # like every other.
        math(EXPR function_ms "300000 * ${QLN_TEST_TIME_SCALE}")
        list(APPEND env "QTEST_FUNCTION_TIMEOUT=${function_ms}")
    endif()
    if(QLN_ASAN)
        list(APPEND env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0")
        # Mesa's software GL driver (swrast_dri.so, which Qt's GLX
        # integration loads for a window on X) keeps two 56-byte blocks in its
        # own static data and is unloaded at exit; LeakSanitizer then finds
        # them unreachable and names no frame of them (an unloaded module, or
        # an address in another library's read-only data), so no suppression
        # can. Established by keeping only that driver loaded at exit (dlclose
        # made a no-op for it alone): both reports go; with Qt's GL
        # integration off they never come. Under AddressSanitizer the tests on
        # X run without GL, which none of them checks.
        if(ARG_PLATFORM STREQUAL "xcb")
            list(APPEND env "QT_XCB_GL_INTEGRATION=none")
        endif()
    endif()
    if(QLN_TSAN)
        # Qt's own event dispatcher: GLib's is invisible to the sanitizer.
        list(APPEND env "QT_NO_GLIB=1"
            "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp:die_after_fork=0:second_deadlock_stack=1")
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        LABELS "${ARG_LABELS}"
        ENVIRONMENT "${env}")
    if(ARG_PAINTS_TEXT)
        # Made once the folder's CMakeLists.txt has run, so that it copies
        # whatever properties the folder set on the test after this call.
        set_property(GLOBAL PROPERTY _qln_command_${name} ${ARG_LAUNCHER} $<TARGET_FILE:${name}>)
        cmake_language(EVAL CODE "cmake_language(DEFER CALL _qln_add_wide_fonts_test ${name})")
    endif()
endfunction()

# The second run of a PAINTS_TEXT test: its command and properties, the wider
# fonts, and not under the thread sanitizer (fonts change no thread's work).
function(_qln_add_wide_fonts_test name)
    get_property(command GLOBAL PROPERTY _qln_command_${name})
    add_test(NAME ${name}_wide_fonts COMMAND ${command})
    foreach(property IN ITEMS TIMEOUT LABELS ENVIRONMENT RUN_SERIAL)
        get_test_property(${name} ${property} value)
        if(value STREQUAL "NOTFOUND")
            set(value "")
        endif()
        if(property STREQUAL "ENVIRONMENT")
            string(REPLACE "FONTCONFIG_FILE=${QLN_TEST_FONTS}" "FONTCONFIG_FILE=${QLN_TEST_WIDE_FONTS}" value "${value}")
        elseif(property STREQUAL "LABELS")
            list(REMOVE_ITEM value tsan)
            list(APPEND value wide_fonts)
        endif()
        if(NOT value STREQUAL "")
            set_tests_properties(${name}_wide_fonts PROPERTIES ${property} "${value}")
        endif()
    endforeach()
endfunction()

# qln_asan_options(NAME option ...)
# AddressSanitizer options for one test alone, in a QLN_ASAN build (once per
# test); each call says whose report the options are for and how that was
# established.
function(qln_asan_options name)
    if(QLN_ASAN)
        list(JOIN ARGN ":" options)
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=${options}")
    endif()
endfunction()

# qln_add_bench(NAME SOURCES ... [LIBS ...])
function(qln_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${QLN_WARNINGS})
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
