// Usage: e2e_tests [--encrypt=PATH --decrypt=PATH] [--launcher=CMD] [--windows]
//                  [gtest flags]
// Without paths it tests the programs built beside it.
#include "harness.h"

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    setup().encrypt = BASE64_E2E_ENCRYPT;
    setup().decrypt = BASE64_E2E_DECRYPT;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        auto value = [arg](const char* flag) -> const char* {
            const std::size_t n = std::strlen(flag);
            return std::strncmp(arg, flag, n) == 0 ? arg + n : nullptr;
        };
        if (const char* encrypt = value("--encrypt=")) {
            setup().encrypt = encrypt;
        } else if (const char* decrypt = value("--decrypt=")) {
            setup().decrypt = decrypt;
        } else if (const char* launcher = value("--launcher=")) {
            setup().launcher.emplace_back(launcher);
        } else if (std::strcmp(arg, "--windows") == 0) {
            setup().windows = true;
        } else {
            std::cerr << "unknown argument: " << arg << '\n';
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
