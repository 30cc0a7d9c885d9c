// A second process for the tag-save tests: gives each file a title and a
// cover in one save, as the tag tools do, so that it can be killed part-way.
//   tag_save_tool <cover file> <title> <first index> <file>...
// Prints "saving N" before the save of each file (N counts from the first
// index given) and "failed N" for a save that failed; exits 0 at the end.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/TagIO.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <cover file> <title> <first index> <file>...\n", argv[0]);
        return 2;
    }
    std::ifstream coverFile(argv[1], std::ios::binary);
    const std::vector<uint8_t> cover{std::istreambuf_iterator<char>(coverFile), std::istreambuf_iterator<char>()};
    const std::string title = argv[2];
    const int first = std::stoi(argv[3]);
    for (int i = 4; i < argc; ++i) {
        const int index = first + i - 4;
        std::printf("saving %d\n", index);
        std::fflush(stdout);
        qln::TrackTags tags;
        const bool saved = qln::TagIO().updateTags(argv[i], tags, [&](qln::TrackTags& t, bool) {
            t.title = title;
            t.art = cover;
            t.art_mime = "image/jpeg";
            return qln::TagIO::TagWrite::TagsAndPicture;
        });
        if (!saved) {
            std::printf("failed %d\n", index);
            std::fflush(stdout);
        }
    }
    return 0;
}
