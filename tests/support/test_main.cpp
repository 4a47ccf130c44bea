// main() of every Windows test executable: "--tavril-case NAME ARGS..." runs a
// registered case in this process (for paths that end the process), anything
// else runs the GoogleTest suite.
#include <gtest/gtest.h>

int run_case_or_tests(int argc, char** argv);

int main(int argc, char** argv)
{
    int status = run_case_or_tests(argc, argv);
    if (status >= 0)
        return status;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
