// Usage: e2e_tests [--encrypt=PATH --decrypt=PATH] [--launcher=CMD]
//                  [--windows --holder=PATH] [gtest flags]
// Without paths it tests the programs built beside it.
#include "harness.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    tool_setup& tools = setup();
    tools.encrypt = BASE64_E2E_ENCRYPT;
    tools.decrypt = BASE64_E2E_DECRYPT;
    std::string launcher;
    const struct {
        const char* flag;
        std::string* value;
    } options[] = {{"--encrypt=", &tools.encrypt},
                   {"--decrypt=", &tools.decrypt},
                   {"--holder=", &tools.holder},
                   {"--launcher=", &launcher}};
    for (int i = 1; i < argc; ++i) {
        bool known = std::strcmp(argv[i], "--windows") == 0;
        tools.windows = tools.windows || known;
        for (const auto& option : options) {
            if (std::strncmp(argv[i], option.flag, std::strlen(option.flag)) == 0) {
                *option.value = argv[i] + std::strlen(option.flag);
                known = true;
            }
        }
        if (!known) {
            std::cerr << "unknown argument: " << argv[i] << '\n';
            return 2;
        }
    }
    if (!tools.windows) {
        // The Linux programs speak the locale's character set; the tests
        // expect UTF-8 unless a row sets a locale of its own.
        for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            unsetenv(variable);
        }
    }
    if (!launcher.empty()) {
        tools.launcher.push_back(launcher);
    }
    return RUN_ALL_TESTS();
}
