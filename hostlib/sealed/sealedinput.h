// A sealed file as its readers take it, binary or armoured: the first
// bytes read once to tell the two apart by the armour's BEGIN line, then
// the sealed file's own bytes, from its first, either way.
#ifndef KUZNECHIK_HOSTLIB_SEALEDINPUT_H
#define KUZNECHIK_HOSTLIB_SEALEDINPUT_H

#include <kuznechik/sealed.h>

#include <cstdint>
#include <memory>

namespace kuznechik::host {

class sealedinput final : public source {
public:
    explicit sealedinput(source &in) : in(in) {}

    // The sealed file's bytes; the first read tells the form.
    status read(std::uint8_t *data, std::size_t length, std::size_t &got) override;
    // The bytes of a binary file still to come, where in knows them; -1
    // for armour, whose bytes are known only once decoded.
    long long size() const override;
    // Whether the file is armour (known after the first read).
    bool armoured() const { return armour != nullptr; }
    // After the file was read to its end: an armour that ended early is
    // damaged (armoursource::finish); a binary file is always whole.
    status finish() const { return armour ? armour->finish() : status{}; }
    // The bytes of in that hold the first decoded bytes of the sealed file:
    // decoded itself for a binary file.
    std::uint64_t locate(std::uint64_t decoded) const { return armour ? armour->locate(decoded) : decoded; }

private:
    status start();

    source &in;
    bool started = false;
    std::uint8_t first[armourmarksize] = {};  // a binary file's first bytes, given back
    std::size_t firstlength = 0, firstposition = 0;
    std::unique_ptr<armoursource> armour;
};

}  // namespace kuznechik::host

#endif
