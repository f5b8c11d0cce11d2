// The fixture of the library's tests that run the cipher: each test loads
// its own fresh, unkeyed copy of the built module and has it as the
// library's blockcipher.
#ifndef KUZNECHIK_TESTS_MODULETEST_H
#define KUZNECHIK_TESTS_MODULETEST_H

#include <gtest/gtest.h>

#include <kuznechik/host.h>
#include <string>

#include "tests/common/module.h"
#include "tests/common/testutil.h"

class moduletest : public ::testing::Test {
protected:
    loadedmodule module;
    kuznechik::host::blockcipher cipher{};

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(module.load(KUZNECHIK_MODULE_PATH, error)) << error;
        cipher = kuznechik::host::cipherof(module);
    }
    void TearDown() override { module.unload(); }

    // E(block) under the key the test has set.
    testutil::bytes16 encrypt(testutil::bytes16 block) const {
        cipher.encrypt(block.data());
        return block;
    }
};

#endif
