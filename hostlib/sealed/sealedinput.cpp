// Telling armour from binary: the first 37 bytes, the BEGIN line's text,
// read once and handed to whichever reader follows.
#include "hostlib/sealed/sealedinput.h"

#include <algorithm>
#include <cstring>

namespace kuznechik::host {

status sealedinput::start() {
    started = true;
    if (status s = in.read(first, sizeof first, firstlength); !s) return s;
    if (isarmour(first, firstlength)) armour = std::make_unique<armoursource>(in, first, firstlength);
    return {};
}

status sealedinput::read(std::uint8_t *data, std::size_t length, std::size_t &got) {
    got = 0;
    if (!started)
        if (status s = start(); !s) return s;
    if (armour) return armour->read(data, length, got);
    const std::size_t replayed = std::min(length, firstlength - firstposition);
    std::memcpy(data, first + firstposition, replayed);
    firstposition += replayed;
    got = replayed;
    // A first read short of its 37 bytes was the end of the file.
    if (replayed == length || firstlength < sizeof first) return {};
    std::size_t more = 0;
    const status s = in.read(data + replayed, length - replayed, more);
    got += more;
    return s;
}

long long sealedinput::size() const {
    if (armour) return -1;
    const long long left = in.size();
    return left < 0 ? -1 : left + static_cast<long long>(firstlength - firstposition);
}

}  // namespace kuznechik::host
