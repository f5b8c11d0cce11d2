// The worked examples (i) of version 1 and (iv), (v) and (vii) of version
// 2 of the sealed-file format, whole, as hex, and (i) armoured: for the tests of
// the header, of the streams and of the armour.
#ifndef KUZNECHIK_TESTS_SEALEDEXAMPLES_H
#define KUZNECHIK_TESTS_SEALEDEXAMPLES_H

#include <string>

// Example (i): the 31-byte plaintext "Kuznechik sealed-file example.\n"
// under the cipher's example key, salt 00..1f.
inline const std::string exampleone =
    "4b5a5345414c01100000000000000000000102030405060708090a0b0c0d0e0f"
    "101112131415161718191a1b1c1d1e1fa54dad97678a0db1bd8c002db0537a97"
    "9cf8ae59b1d3c9e33b487dbd08a8c1870213c2b0c1b0c890ab4b5e1fa4f25fa2"
    "745e0e347701d3a1d8295acea1f0a0";
// Example (i) armoured: 225 bytes, three body lines.
inline const std::string exampleonearmoured =
    "-----BEGIN KUZNECHIK SEALED FILE-----\n"
    "S1pTRUFMARAAAAAAAAAAAAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f\n"
    "pU2tl2eKDbG9jAAtsFN6l5z4rlmx08njO0h9vQiowYcCE8KwwbDIkKtLXh+k8l+i\n"
    "dF4ONHcB06HYKVrOofCg\n"
    "-----END KUZNECHIK SEALED FILE-----\n";
// Example (iv): one passphrase, c = 1000, S = 20..3f, FK = 40..5f.
inline const std::string examplefour =
    "4b5a5345414c02100100000000000000202122232425262728292a2b2c2d2e2f"
    "303132333435363738393a3b3c3d3e3f02000000000003e80000000000000000"
    "74ab7f8daa990d7c053dbafbc8e0dfdcab0bacbe05e18478efedd9fcdb8b5e99"
    "d015fe6850538abc004de2d9ee240d9f27b3741867e4584b3ab5e3968d637ff3"
    "6961d975c13c8ceb3014ae45a98c40e1281f4d1d12e8088b4430025fb17b1b7e"
    "0b88ab84779c24f236bbdd7d4b2363be24c53eff835dd5eec8ad454daaf9fa";
// Example (v): two key files, S = c0..df, FK = a0..bf.
inline const std::string examplefive =
    "4b5a5345414c02100200000000000000c0c1c2c3c4c5c6c7c8c9cacbcccdcecf"
    "d0d1d2d3d4d5d6d7d8d9dadbdcdddedf01000000000000000000000000000000"
    "ca87e48c8c9bf5aabdc08f37570a360b3013e5b8c9d4d34cefe10c5fc3a8bf0d"
    "5c515b3763ded46fcfe09b55e0db126901000000000000000000000000000000"
    "8baeb7f34e482506332b320efb3753837565a3ad2c53e0cf051c148e14a1c25d"
    "226c6ea4752baef1a3e64f2494f1484eaf2b6c125f9a541816612fa3b1dbe4c2"
    "d825c35c3bf14efb8cb07c3e8f2a165c943ebb2dc109edf9ec5cae7b31b8cdd3"
    "34b95f0b64aed5c053769dba18783ac74ab01eb2e5a7080f9e10d5067ee521";
// Example (vii): a public key (the identity d = 01..20, little-endian)
// and then K_a; e = 11..30, UKM = 01..08, S = 60..7f, FK = e0..ff.
inline const std::string exampleseven =
    "4b5a5345414c02100200000000000000606162636465666768696a6b6c6d6e6f"
    "707172737475767778797a7b7c7d7e7f03000000000000000102030405060708"
    "b6749ce1d202dd4550a1ad7a8797e16e47cfdb0a0b446465e447f56abb4dae1b"
    "43cad001b96e51d4f10df16549327c9eea30e0a74adf0ce5a01c5934ec52edc6"
    "6f372f8fefe51579dabc08d1ddae7830d17f1eb4a9d1f63ed025d14c76517baa"
    "534c083de96071dbfcea4c7de6efd5aa01000000000000000000000000000000"
    "05aba99c998b1a8449aeedc962d2a11a5793ccce4a303330eaffbedf64782b98"
    "48357e042dce6854c0d68418286423d28ab3dc4026df24e13ef11ccfbb801aae"
    "53f5f0a19e59f034bb3605bd1088d8a4375f7f67af75b6bd88036cf8df59e4f1"
    "a55dfb62b01530df2084d467964318f03fb8940ce0047d6b1c274c671b4ef3";
// Example (vii)'s public key, in its text form.
inline const std::string examplesevenpublickey =
    "kzpub000ad8811b8280e56a2c9b37b7170a3de04039df9151482097e3cc0669ecb7a0623f29508cc68b124c3d15a4e2a26e3e71dc3"
    "91fb2c62d558071878e6814f9a3";

#endif
