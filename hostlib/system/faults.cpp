// The one line a dying process writes, composed the same way on every
// system.
#include "hostlib/system/faults.h"

namespace kuznechik::host {

namespace {

// Appends text to line (of capacity bytes, used so far) without overflowing.
std::size_t append(char *line, std::size_t used, std::size_t capacity, const char *text) {
    while (*text != '\0' && used + 1 < capacity) line[used++] = *text++;
    line[used] = '\0';
    return used;
}

}  // namespace

std::size_t composefaultline(char *line, std::size_t capacity, const char *program, const char *first,
                             const char *second, const char *third) {
    const std::size_t room = capacity - 2;
    std::size_t used = append(line, 0, room, program);
    used = append(line, used, room, ": ");
    used = append(line, used, room, first);
    used = append(line, used, room, second);
    return append(line, used, room, third);
}

}  // namespace kuznechik::host
