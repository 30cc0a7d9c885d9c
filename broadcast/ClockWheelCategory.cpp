/*
 * Both lookups index one table by category number, so the order of its rows must match the enum's
 * values: category 4 reads the fifth row, "News".
 */
#include "broadcast/ClockWheelCategory.h"

namespace qln {

namespace {

struct CategoryInfo {
    const char* name;
    int colour;
};

constexpr CategoryInfo kCategories[] = {
    {"Empty", 0x404040}, {"Music", 0x2196F3},   {"Jingle", 0xFF9800},   {"Spot/Ad", 0xF44336},
    {"News", 0x4CAF50},  {"Weather", 0x00BCD4}, {"Sweep/ID", 0x9C27B0}, {"Custom", 0x795548},
};
constexpr int kCategoryCount = sizeof(kCategories) / sizeof(kCategories[0]);

}  // namespace

// The range check comes before the indexing, so -1 or 8 never reaches the table.
const char* clockWheelCategoryName(int category) {
    return category >= 0 && category < kCategoryCount ? kCategories[category].name : "Unknown";
}

int clockWheelCategoryColor(int category) {
    return category >= 0 && category < kCategoryCount ? kCategories[category].colour : 0x404040;
}

}  // namespace qln
