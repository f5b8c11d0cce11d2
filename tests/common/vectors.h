// Sixteen known-answer vectors of the cipher beyond the standard's worked
// example: key, plaintext block, ciphertext block, hex, most significant
// byte first. Computed with an independent implementation written from the
// standard and checked against a second one; together their encryptions
// read every one of the 256 entries of pi and their decryptions every entry
// of invpi, which the worked example does not (a wrong entry at an index it
// never reads would pass every test built on it).
#ifndef KUZNECHIK_TESTS_VECTORS_H
#define KUZNECHIK_TESTS_VECTORS_H

namespace vectors {

struct vector {
    const char *key;
    const char *plaintext;
    const char *ciphertext;
};

// clang-format off
inline constexpr vector all[16] = {
    {"7eea301784377a858b26a46218d8a92a57d2fd9bc629a87a3bb217d70b6dcd19", "3a9d2cee1ebbfbd128a7c1a5f779d5df", "e19fb37a250f68c32d11666c3d6294e7"},
    {"bfe351d9dd44bef3d9e41a12a10790c4010902f8801c911ebb148efb82786cf6", "dfb33a61f5e333f2ad6b918d0b11082a", "ec161cb232a9c04db34c576a35af9bf8"},
    {"030ce6eab0ed8380ec4c2f8579fce9c2fca599bdb9771ab8160aecf4e480bbb8", "057e00737665c72410609873631730a8", "97d2efddb93b18be3707475ca1229e8b"},
    {"036c17a92f60c534f4fa02d5cecedc512346a534812ecf223b3464d855163fb0", "56c346e4c878e6f8aedd755e3ec9d2e3", "d7bc98cb1f8591f642d22385f1756350"},
    {"46839e43b0d7e4126d70d05068fe3e5a2046c81315b451126ebbebcf0e12fbe7", "ab9127358b73d33e2f325480378ae893", "a9397c9969021cf926289f7d66039237"},
    {"23cbe294bf5eb3ce90708fa72541c6a7441633682810b752b950d4e6b7220c1c", "2f5b7c32d40030de97a7138c00c893aa", "2a45bae34d50cbb186db5a693f86ce97"},
    {"787ef7914bee1de7d62828416a75c2649b7302f7c3604efe94c710a8bacf0849", "5b41fe7dc15bbbf57cb2d5d321867dc6", "64cdc1f00a8092bb25322377d2d3f91b"},
    {"ff60f5777ac5fe5193b2104450bf4f23f94975616e52d2a7ccdf2a15d06af1e4", "687bddb87a42e1676c4fbd85b881d243", "04d3f792f2e0794a17fc6196319d0fb7"},
    {"bccfbad9b9397c8fdd0a944b91d7f899bcaf449eb7ee574fc07fa6ee8cb66e13", "09e555735e019ccaca093fc18bd56a54", "ec9cd9a8cc1ce88bef8d0279ccbab17e"},
    {"06c95c35373efc88885d954b873c7910c5f048f739b7cc169b57c6da942c8952", "6cdcbbd7d29fc21fcb895f3bc795908f", "8ab7cebbb0276bc8f4dbaaf83c27757f"},
    {"5014cefa40798829d9a6d4469bff770cb41c7c2c1a5658d2bfb9165ce72444a7", "3e82cd0b1f65ac4602bfcb40efc8132a", "f9bfb7bf1c23d3cb8795199ce442620b"},
    {"8c36604a8d15b63dd5e13ea379b668413726993f0cd947e0355068b6c075746e", "e1ed517f3b8adcf4af3432268a4a7de1", "3be3881c99cdec7990c5f7b6fdb3aec8"},
    {"3c28a8a41d37b3048e9d79eac57d9eb741a5744ab628f1b750247a3494a27925", "467ff44449d34d48368220c383afc739", "1475f4b237d7658e78b1721ab46f8646"},
    {"65e2e709d90d4dac8209cc185abfe728e69c03d1346ce35d4e3402be49f373f8", "27dabbb79a47d30e607cc3e91a615fde", "93ebdd297bf9e0ecf4924de148b989cd"},
    {"ea830bc49b45140771c39f1f95de3645d797a8ace3d35fbbf352af91cd016e74", "d524040223a9d00b9914fab394970231", "9d9662d3e2da8667c51ab40e13fa67b4"},
    {"caeb5c68d347c5e7873c17b73436a44845bf6fa3f897aa22ee15c26944b9ddd4", "84b9ecee42737b4c61ce1c500e78530e", "370a5d5269c86b20aaa568e981ea4047"},
};
// clang-format on

}  // namespace vectors

#endif
