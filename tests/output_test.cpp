// What the program writes, and that nothing it is given changes it.
#include "process.hpp"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hello_test {
namespace {

TEST(Stream, StartsWithTheWordTwiceThenHe)
{
    Piped run;
    EXPECT_EQ(read_some(run.out.read.get(), 12), "hellohellohe");
}

struct ReadSize {
    const char* name;
    std::size_t chunk;
};

class StreamRead : public testing::TestWithParam<ReadSize> {};

// Reads of every size land anywhere inside the writer's blocks; whatever the
// cut, the bytes must join up into the one repetition.
TEST_P(StreamRead, SixtyFourMebibytesAreTheRepetition)
{
    Piped run;
    const Checked got = read_checked(run.out.read.get(), 64 * mib, GetParam().chunk);
    EXPECT_EQ(got.bytes, 64 * mib);
    EXPECT_EQ(got.first_bad, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamRead,
                         testing::Values(ReadSize{"one_byte", 1}, ReadSize{"seven", 7},
                                         ReadSize{"one_page", 4096},
                                         ReadSize{"odd_above_64KiB", 100'003},
                                         ReadSize{"one_MiB", mib}),
                         by_name);

enum class Input { Inherited, Closed, DevNull, SilentPipe };

struct Given {
    const char* name;
    std::vector<std::string> args;
    bool empty_env = false;
    Input input = Input::Inherited;
    bool stderr_closed = false;
};

std::vector<std::string> many_args()
{
    std::vector<std::string> args;
    args.reserve(2000);
    for (int i = 0; i < 2000; ++i) {
        args.push_back("arg" + std::to_string(i));
    }
    return args;
}

class Ignored : public testing::TestWithParam<Given> {};

TEST_P(Ignored, FirstMebibyteIsTheRepetitionAndStderrStaysEmpty)
{
    const Given& given = GetParam();
    Options options;
    options.args = given.args;
    if (given.empty_env) {
        options.env = std::vector<std::string>{};
    }
    Fd input;
    Pipe silent = make_pipe();
    switch (given.input) {
    case Input::Inherited:
        break;
    case Input::Closed:
        options.in = -1;
        break;
    case Input::DevNull:
        input = open_or_die("/dev/null", O_RDONLY);
        options.in = input.get();
        break;
    case Input::SilentPipe:
        // Our write end stays open and silent for the whole run.
        options.in = silent.read.get();
        break;
    }
    if (given.stderr_closed) {
        options.err = -1;
    }

    Piped run(options);
    const std::string got = read_some(run.out.read.get(), mib);
    ASSERT_EQ(got.size(), mib);
    EXPECT_EQ(mismatch(got), std::nullopt);

    run.child.signal(SIGTERM);
    const auto status = run.child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(describe(*status), killed_by(SIGTERM));
    EXPECT_EQ(read_to_eof(run.err.read.get()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Ignored,
    testing::Values(Given{"no_arguments", {}}, Given{"help", {"--help"}},
                    Given{"count_option", {"-n", "5"}}, Given{"empty_argument", {""}},
                    Given{"argument_of_100KiB", {std::string(100 * kib, 'x')}},
                    Given{"two_thousand_arguments", many_args()},
                    Given{"not_utf8", {"\xff\xfe\x80", "caf\xe9"}},
                    Given{"empty_environment", {}, true},
                    Given{"stdin_closed", {}, false, Input::Closed},
                    Given{"stdin_dev_null", {}, false, Input::DevNull},
                    Given{"stdin_pipe_never_written", {}, false, Input::SilentPipe},
                    Given{"stderr_closed", {}, false, Input::Inherited, true}),
    by_name);

TEST(Reader, LeavingEndsItBySigpipeWithoutAWord)
{
    Piped run;
    EXPECT_EQ(read_some(run.out.read.get(), 12), "hellohellohe");
    run.out.read.reset();

    const auto status = run.child.wait();
    ASSERT_TRUE(status) << "still running after its reader left";
    EXPECT_EQ(describe(*status), killed_by(SIGPIPE));
    EXPECT_EQ(read_to_eof(run.err.read.get()), "");
}

struct Failing {
    const char* name;
    const char* path; // nullptr: standard output closed
};

class OutputFails : public testing::TestWithParam<Failing> {};

TEST_P(OutputFails, ExitsWithStatusOneAndSaysNothing)
{
    Fd target;
    if (GetParam().path != nullptr) {
        target = open_or_die(GetParam().path, O_WRONLY);
    }
    Options options;
    options.out = target.get();
    Piped run(options);

    const auto status = run.child.wait();
    ASSERT_TRUE(status) << "still running with nowhere to write";
    EXPECT_EQ(describe(*status), exited_with(1));
    EXPECT_EQ(read_to_eof(run.err.read.get()), "");
}

INSTANTIATE_TEST_SUITE_P(Targets, OutputFails,
                         testing::Values(Failing{"dev_full", "/dev/full"},
                                         Failing{"closed", nullptr}),
                         by_name);

} // namespace
} // namespace hello_test
