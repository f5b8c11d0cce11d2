// The worked example of GOST R 34.12-2015 for the 128-bit cipher (also in
// RFC 7801, section 5): every value as the standard prints it, hexadecimal,
// most significant byte first, so the first pair of digits is byte 0.
// The one home of these values: the tests, the benchmarks and the host
// tool's selftest take them from here, the shell tests through the test
// build, which reads the one-line values of this file.
#ifndef KUZNECHIK_HOSTLIB_EXAMPLE_H
#define KUZNECHIK_HOSTLIB_EXAMPLE_H

namespace example {

struct pair {
    const char *input;
    const char *output;
};

struct round {
    const char *afterx;
    const char *afters;
    const char *afterl;
};

// S: each output is the next input.
inline constexpr pair substitutions[] = {
    {"ffeeddccbbaa99881122334455667700", "b66cd8887d38e8d77765aeea0c9a7efc"},
    {"b66cd8887d38e8d77765aeea0c9a7efc", "559d8dd7bd06cbfe7e7b262523280d39"},
    {"559d8dd7bd06cbfe7e7b262523280d39", "0c3322fed531e4630d80ef5c5a81c50b"},
    {"0c3322fed531e4630d80ef5c5a81c50b", "23ae65633f842d29c5df529c13f5acda"},
};

// One step R each.
inline constexpr pair rsteps[] = {
    {"00000000000000000000000000000100", "94000000000000000000000000000001"},
    {"94000000000000000000000000000001", "a5940000000000000000000000000000"},
    {"a5940000000000000000000000000000", "64a59400000000000000000000000000"},
    {"64a59400000000000000000000000000", "0d64a594000000000000000000000000"},
};

// L: each output is the next input.
inline constexpr pair ltransforms[] = {
    {"64a59400000000000000000000000000", "d456584dd0e3e84cc3166e4b7fa2890d"},
    {"d456584dd0e3e84cc3166e4b7fa2890d", "79d26221b87b584cd42fbc4ffea5de9a"},
    {"79d26221b87b584cd42fbc4ffea5de9a", "0e93691a0cfc60408b7b68f66b513c13"},
    {"0e93691a0cfc60408b7b68f66b513c13", "e6a8094fee0aa204fd97bcb0b44b8580"},
};

// C1 to C32: C_i = L(block with byte 15 = i).
inline constexpr const char *constants[32] = {
    "6ea276726c487ab85d27bd10dd849401", "dc87ece4d890f4b3ba4eb92079cbeb02", "b2259a96b4d88e0be7690430a44f7f03",
    "7bcd1b0b73e32ba5b79cb140f2551504", "156f6d791fab511deabb0c502fd18105", "a74af7efab73df160dd208608b9efe06",
    "c9e8819dc73ba5ae50f5b570561a6a07", "f6593616e6055689adfba18027aa2a08", "98fb40648a4d2c31f0dc1c90fa2ebe09",
    "2adedaf23e95a23a17b518a05e61c10a", "447cac8052ddd8824a92a5b083e5550b", "8d942d1d95e67d2c1a6710c0d5ff3f0c",
    "e3365b6ff9ae07944740add0087bab0d", "5113c1f94d76899fa029a9e0ac34d40e", "3fb1b78b213ef327fd0e14f071b0400f",
    "2fb26c2c0f0aacd1993581c34e975410", "41101a5e6342d669c4123cd39313c011", "f33580c8d79a5862237b38e3375cbf12",
    "9d97f6babbd222da7e5c85f3ead82b13", "547f77277ce987742ea93083bcc24114", "3add015510a1fdcc738e8d936146d515",
    "88f89bc3a47973c794e789a3c509aa16", "e65aedb1c831097fc9c034b3188d3e17", "d9eb5a3ae90ffa5834ce2043693d7e18",
    "b7492c48854780e069e99d53b4b9ea19", "056cb6de319f0eeb8e80996310f6951a", "6bcec0ac5dd77453d3a72473cd72011b",
    "a22641319aecd1fd835291039b686b1c", "cc843743f6a4ab45de752c1346ecff1d", "7ea1add5427c254e391c2823e2a3801e",
    "1003dba72e345ff6643b95333f27141f", "5ea7d8581e149b61f16ac1459ceda820",
};

inline constexpr const char *key = "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef";

// K1 to K10 of that key.
inline constexpr const char *roundkeys[10] = {
    "8899aabbccddeeff0011223344556677", "fedcba98765432100123456789abcdef", "db31485315694343228d6aef8cc78c44",
    "3d4553d8e9cfec6815ebadc40a9ffd04", "57646468c44a5e28d3e59246f429f1ac", "bd079435165c6432b532e82834da581b",
    "51e640757e8745de705727265a0098b1", "5a7925017b9fdd3ed72a91a22286f984", "bb44e25378c73123a5f32f73cdb6e517",
    "72e9dd7416bcf45b755dbaa88e4a4043",
};

inline constexpr const char *plaintext = "1122334455667700ffeeddccbbaa9988";
inline constexpr const char *ciphertext = "7f679d90bebc24305a468d42b9d4edcd";

// The state of the encryption of plaintext in rounds 1 to 9, after X[K_r],
// after S and after L; the ciphertext is the last one XOR K10.
inline constexpr round rounds[9] = {
    {"99bb99ff99bb99ffffffffffffffffff", "e87de8b6e87de8b6b6b6b6b6b6b6b6b6", "e297b686e355b0a1cf4a2f9249140830"},
    {"1c4b0c1e950182b1ce696af5c0bfc5df", "14a2235f94ee2445e79178f4073bac61", "285e497a0862d596b36f4258a1c69072"},
    {"f36f01291d0b96d591e228b72d011c36", "d2b1ee1ccddab03f0f67812f01ee148f", "0187a3a429b567841ad50d29207cc34e"},
    {"3cc2f07cc07a8bec0f3ea0ed2ae33e4a", "7fb359c307c6f6be4dd3a7e53ca4d368", "ec9bdba057d4f4d77c5d70619dcad206"},
    {"bbffbfc8939eaaffafb8e22769e323aa", "7db63b30de0a38b6418c672191a45a38", "1357fd11de9257290c2a1473eb6bcde1"},
    {"ae506924c8ce331bb918fc5bdfb195fa", "26b591e230e7aebba3173947614594af", "28ae31e7d4c2354261027ef0b32897df"},
    {"79487192aa45709c115559d6e9280f6e", "54f275ec38c8324e770c72f89b814db2", "07e223d56002c013d3f5e6f714b86d2d"},
    {"5d9b06d41b9d1d2d04df7755363e94a9", "b750314cbb33cd01cf617e0c8fd37ab8", "cd8ef6cd97e0e092a8e4cca61b38bf65"},
    {"76ca149eef27d1b10d17e3d5d68e5a72", "8a6b930a52211b45c5baa43ff8b91319", "0d8e40e4a800d06b2f1b37ea379ead8e"},
};

// The modes of GOST R 34.13-2015 on the cipher's example key: the
// standard's message of four blocks, its IVs (two blocks for CBC, CFB and
// OFB, half a block for CTR), the four ciphertext blocks of each mode
// (without padding) and the 64-bit MAC of the message.
namespace modes {

// One value a line, which the test build reads for its shell tests.
// clang-format off
inline constexpr const char *message = "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a002233445566778899aabbcceeff0a0011";
inline constexpr const char *iv = "1234567890abcef0a1b2c3d4e5f0011223344556677889901213141516171819";
inline constexpr const char *ctriv = "1234567890abcef0";
inline constexpr const char *ecb = "7f679d90bebc24305a468d42b9d4edcdb429912c6e0032f9285452d76718d08bf0ca33549d247ceef3f5a5313bd4b157d0b09ccde830b9eb3a02c4c5aa8ada98";
inline constexpr const char *ctr = "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee4a5eae88be6356ed3d5e877f13564a3a5cb91fab1f20cbab6d1c6d15820bdba73";
inline constexpr const char *ofb = "81800a59b1842b24ff1f795e897abd95ed5b47a7048cfab48fb521369d9326bf66a257ac3ca0b8b1c80fe7fc10288a13203ebbc066138660a0292243f6903150";
inline constexpr const char *cbc = "689972d4a085fa4d90e52e3d6d7dcc272826e661b478eca6af1e8e448d5ea5acfe7babf1e91999e85640e8b0f49d90d0167688065a895c631a2d9a1560b63970";
inline constexpr const char *cfb = "81800a59b1842b24ff1f795e897abd95ed5b47a7048cfab48fb521369d9326bf79f2a8eb5cc68d38842d264e97a238b54ffebecd4e922de6c75bd9dd44fbf4d1";
inline constexpr const char *mac64 = "336f4d296059fbe3";
// clang-format on

struct ciphertext {
    const char *mode;
    const char *text;
};
inline constexpr ciphertext ciphertexts[] = {{"ecb", ecb}, {"ctr", ctr}, {"ofb", ofb}, {"cbc", cbc}, {"cfb", cfb}};

}  // namespace modes

}  // namespace example

#endif
