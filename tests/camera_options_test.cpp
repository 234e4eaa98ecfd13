// Parsing and checking the camera facts users give, from options and profiles.

#include "camera/camera_options.hpp"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "camera/fractions.hpp"
#include "command_options.hpp"
#include "printable_name.hpp"
#include "test_files.hpp"

namespace {

using rawframe::camera_values;

// The two layouts differ in depth as well as size, so one set of choices can be good for one and
// bad for the other: the largest sample is 4095 in the first and 1023 in the second. 6720 is 4480
// * 12 / 8, and 4650 is 3720 * 10 / 8.
constexpr rawformat::frame_layout large_12{{rawformat::layout::msb16le, 12}, 4480, 3348, 6720, 0};
constexpr rawformat::frame_layout small_10{{rawformat::layout::msb16le, 10}, 3720, 2772, 4650, 0};

// Builds the values as if they came from the command line: the origin "--white" is what a message
// about that value starts with. A later pair replaces an earlier one with the same key.
camera_values values_of(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    camera_values values;
    for (const auto& [key, text] : pairs) {
        values[key] = {text, "--" + key};
    }
    return values;
}

TEST(CameraOptions, DefaultsDependOnTheFrame)
{
    // Parsing happens before a frame is known, so one result serves both frames, and what differs
    // below comes from settings_for.
    const auto choices = rawframe::parse_camera_values({});
    ASSERT_TRUE(choices) << choices.error();
    const auto large = rawframe::settings_for(*choices, large_12);
    const auto small = rawframe::settings_for(*choices, small_10);
    ASSERT_TRUE(large) << large.error();
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(large->cfa, rawframe::cfa_pattern::rggb);
    EXPECT_EQ(large->black, std::vector<std::uint32_t>{0});
    // With no white level given, it is the largest sample the depth can hold, 2^12 - 1 here and
    // 2^10 - 1 below.
    EXPECT_EQ(large->white, 4095u);
    EXPECT_EQ(small->white, 1023u);
    EXPECT_EQ(large->color_matrix, rawframe::srgb_color_matrix);
    EXPECT_EQ(large->neutral, (std::array<double, 3>{1, 1, 1}));
    EXPECT_EQ(large->make, "rawframe");
    // With no model given, the frame's size and depth make up the name.
    EXPECT_EQ(large->model, "4480x3348 12-bit");
    EXPECT_EQ(small->model, "3720x2772 10-bit");
}

TEST(CameraOptions, ParsesEveryKey)
{
    // The texts also vary the form: a lower-case pattern, numbers parted by commas, spaces or
    // both, an exponent, and a name with spaces around it that are trimmed. White is 1000 so that
    // it fits the 10-bit frame used below.
    const auto choices = rawframe::parse_camera_values(
        values_of({{"cfa", "gbrg"}, {"black", "60, 61 62,63"}, {"white", "1000"},
                   {"color-matrix", "1 0 0, 0 2 0, 0 0 -3.5e-1"}, {"neutral", "0.5,1,0.25"},
                   {"make", " Maker "}, {"model", "Model 7"}}));
    ASSERT_TRUE(choices) << choices.error();
    const auto settings = rawframe::settings_for(*choices, small_10);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->cfa, rawframe::cfa_pattern::gbrg);
    EXPECT_EQ(settings->black, (std::vector<std::uint32_t>{60, 61, 62, 63}));
    // The column comes first, then the row. Column 1 of row 0 is the second site, 61; column 2 of
    // row 3 repeats column 0 of row 1, the third site, 62.
    EXPECT_EQ(settings->black_at(1, 0), 61u);
    EXPECT_EQ(settings->black_at(2, 3), 62u);
    EXPECT_EQ(settings->white, 1000u);
    EXPECT_EQ(settings->color_matrix, (std::array<double, 9>{1, 0, 0, 0, 2, 0, 0, 0, -0.35}));
    EXPECT_EQ(settings->neutral, (std::array<double, 3>{0.5, 1, 0.25}));
    EXPECT_EQ(settings->make, "Maker");
    EXPECT_EQ(settings->model, "Model 7");
}

TEST(CameraOptions, PatternsNameTheirSites)
{
    using rawframe::cfa_pattern;
    // The sites run left to right, then top to bottom, with 0 for red, 1 for green and 2 for blue.
    // The histogram uses these numbers as indices of its tables, so their values matter, not just
    // their order.
    const std::vector<std::pair<cfa_pattern, std::array<std::uint8_t, 4>>> cases{
        {cfa_pattern::rggb, {0, 1, 1, 2}},
        {cfa_pattern::bggr, {2, 1, 1, 0}},
        {cfa_pattern::grbg, {1, 0, 2, 1}},
        {cfa_pattern::gbrg, {1, 2, 0, 1}},
    };
    for (const auto& [pattern, colours] : cases) {
        EXPECT_EQ(rawframe::cfa_colours(pattern), colours);
        // Name and parser must agree, so that a printed pattern can be given back.
        EXPECT_EQ(rawframe::parse_cfa(rawframe::cfa_name(pattern)), pattern);
    }
}

TEST(CameraOptions, RefusesBadValuesNamingThem)
{
    // Key, text and a part of the message. 4095 as black fails even before a frame is known, since
    // no white level can be above it. The rows 1 to 9 are singular because the first and third add
    // up to twice the second. 1e999 is too large for a double and so is not finite, whereas 1e300
    // is finite and fails on the range instead.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"cfa", "RGBG", "--cfa 'RGBG'"},
        {"black", "1,2,3", "--black '1,2,3'"},
        {"black", "-1", "'-1' is not a whole"},
        {"black", "4095", "black level 4095 is not below 4095"},
        {"white", "4096", "--white '4096'"},
        {"white", "0", "--white '0'"},
        {"white", "nan", "--white 'nan'"},
        {"white", "99999999999", "--white '99999999999'"},
        {"color-matrix", "1,0,0,0,1,0,0,0", "expected 9 numbers"},
        {"color-matrix", "1,0,0,0,nan,0,0,0,1", "'nan' is not a finite number"},
        {"color-matrix", "1,0,0,0,inf,0,0,0,1", "'inf' is not a finite number"},
        {"color-matrix", "1,2,3,4,5,6,7,8,9", "singular"},
        {"color-matrix", "0,0,0,0,0,0,0,0,0", "singular"},
        {"neutral", "1,0,1", "'0' is not from 0.001 to 1000"},
        {"color-matrix", "1,0,0,0,1e300,0,0,0,1", "'1e300' is not from -1000 to 1000"},
        {"neutral", "1,1e999,1", "'1e999' is not a finite number"},
        {"make", "", "--make ''"},
        {"model", "a\tb", "printable"},
    };
    for (const auto& [key, text, message] : cases) {
        const auto choices = rawframe::parse_camera_values(values_of({{key, text}}));
        // Stops here if the value was accepted, as there would be no error to read in the next
        // line.
        ASSERT_FALSE(choices) << key << " " << text;
        EXPECT_NE(choices.error().find(message), std::string::npos) << choices.error();
    }
}

// A DNG holds each matrix entry to six decimals, so the matrix is checked,
// and kept, as rounded to them.
TEST(CameraOptions, ChecksTheMatrixAsADngStoresIt)
{
    // Neither matrix is singular as typed: the second has a determinant of 0.0000004. Rounding
    // turns 1e-7 into 0 and 1.0000004 into 1, so a check made before rounding would let both
    // through.
    const std::vector<std::string> singular_once_rounded{
        "1e-7,0,0,0,1e-7,0,0,0,1e-7",  // all zeros
        "1,1,0,1,1.0000004,0,0,0,1",   // two equal rows
    };
    for (const std::string& text : singular_once_rounded) {
        const auto choices = rawframe::parse_camera_values(values_of({{"color-matrix", text}}));
        ASSERT_FALSE(choices) << text;
        EXPECT_EQ(choices.error(), "--color-matrix '" + text +
                                       "': the matrix is singular once rounded to six decimals, as a DNG stores it");
    }

    const auto choices = rawframe::parse_camera_values(
        values_of({{"color-matrix", "1.0000004,0,0, 0,0.1234567,0, 0,-0.0000006,1"}}));
    ASSERT_TRUE(choices) << choices.error();
    // 0.1234567 goes up to 0.123457 and -0.0000006 away from zero to -0.000001, while 1.0000004
    // falls back to 1.
    const std::array<double, 9> rounded{1, 0, 0, 0, 0.123457, 0, 0, -0.000001, 1};
    for (std::size_t i = 0; i < rounded.size(); ++i) {
        EXPECT_DOUBLE_EQ(choices->color_matrix[i], rounded[i]) << i;
        // The DNG's fraction of the kept entry is that of the given one.
        EXPECT_EQ(rawframe::rounded_numerator(choices->color_matrix[i], rawframe::colour_denominator),
                  std::llround(rounded[i] * 1e6))
            << i;
    }
}

TEST(CameraOptions, RefusesLevelsTheFrameCannotHold)
{
    // Black must be strictly below white, so 10 and 10 fail. One site too high is enough, as 2000
    // is against 1999, and the message then lists the four levels.
    const std::vector<std::tuple<std::vector<std::pair<std::string, std::string>>, std::string>> refused{
        {{{"black", "10"}, {"white", "10"}}, "black level 10 is not below white level 10"},
        {{{"black", "0,0,2000,0"}, {"white", "1999"}}, "black level 0,0,2000,0 is not below white"},
    };
    for (const auto& [pairs, message] : refused) {
        const auto choices = rawframe::parse_camera_values(values_of(pairs));
        ASSERT_FALSE(choices);
        EXPECT_NE(choices.error().find(message), std::string::npos) << choices.error();
    }

    // Fine for a 12-bit frame, not for a 10-bit one.
    const std::vector<std::tuple<std::vector<std::pair<std::string, std::string>>, std::string>> too_deep{
        {{{"white", "4000"}}, "white level 4000 is above 1023, the largest 10-bit sample"},
        {{{"black", "1023"}}, "black level 1023 is not below white level 1023 of a 10-bit frame"},
    };
    for (const auto& [pairs, message] : too_deep) {
        const auto choices = rawframe::parse_camera_values(values_of(pairs));
        // Parsing has to accept these values, because the depth that rules them out is not known
        // until settings_for gets the layout.
        ASSERT_TRUE(choices) << choices.error();
        const auto large = rawframe::settings_for(*choices, large_12);
        EXPECT_TRUE(large) << large.error();
        const auto small = rawframe::settings_for(*choices, small_10);
        ASSERT_FALSE(small);
        EXPECT_EQ(small.error(), message);
    }
}

TEST(CameraProfile, ReadsKeysCommentsAndBlankLines)
{
    // One text holds a comment line, an empty line, an indented key, a comment after a value,
    // uneven spaces around the equals sign, a CRLF ending and a last line with no newline.
    const auto values = rawframe::parse_profile(
        "# a camera\n\n  cfa = BGGR  # phase\nmodel= The Model\r\nwhite =4000", "cam.profile");
    ASSERT_TRUE(values) << values.error();
    ASSERT_EQ(values->size(), 3u);
    EXPECT_EQ(values->at("cfa").text, "BGGR");
    EXPECT_EQ(values->at("cfa").origin, "cam.profile:3: cfa");
    EXPECT_EQ(values->at("model").text, "The Model");
    EXPECT_EQ(values->at("white").text, "4000");
}

TEST(CameraProfile, SkipsAByteOrderMark)
{
    // The literal is split because a hex escape takes in as many hex digits as follow, and c, f
    // and a are hex digits. The mark must not become part of the first key, which would then be
    // unknown.
    const auto values = rawframe::parse_profile("\xEF\xBB\xBF" "cfa = GRBG\n", "cam.profile");
    ASSERT_TRUE(values) << values.error();
    EXPECT_EQ(values->at("cfa").text, "GRBG");
}

TEST(CameraProfile, RefusesMalformedLinesWithTheirNumber)
{
    // Line numbers start at 1 and include blank lines. A repeated key is refused at its second
    // line rather than letting the later value win, and an empty key counts as a malformed line.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"cfa = RGGB\nblack 64\n", "cam.profile:2: expected `key = value`"},
        {"\n\ncolour = 1\n",
         "cam.profile:3: unknown key; the keys are cfa, black, white, bits, color-matrix, neutral, make, model, "
         "time, iso, exposure, f-number, focal-length and lens"},
        {"white = 1\nwhite = 2\n", "cam.profile:2: white is given twice"},
        {"= 4\n", "cam.profile:1: expected `key = value`"},
    };
    for (const auto& [text, message] : cases) {
        const auto values = rawframe::parse_profile(text, "cam.profile");
        ASSERT_FALSE(values) << text;
        EXPECT_EQ(values.error(), message);
    }
    // A bad value names its line too.
    const auto values = rawframe::parse_profile("\nwhite = lots\n", "cam.profile");
    // parse_profile checks lines and keys but not values. The bad number passes here and is
    // refused by parse_camera_values, which can still name the line because the origin travels
    // with the text.
    ASSERT_TRUE(values);
    const auto choices = rawframe::parse_camera_values(*values);
    ASSERT_FALSE(choices);
    EXPECT_EQ(choices.error(), "cam.profile:2: white: not a whole number from 1 to 4095");
}

TEST(PrintableName, EscapesWhatATerminalWouldActOn)
{
    // The backslash is doubled so that a name holding a backslash and an n cannot be mistaken for
    // one holding a newline. The name with a zero byte is built with its length, as a plain
    // literal would end at that byte. Valid UTF-8 passes through, while bytes that do not form a
    // valid character are shown one by one in hex.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"cam.profile", "cam.profile"},
        {"caf\xC3\xA9 \xE2\x82\xAC.profile", "caf\xC3\xA9 \xE2\x82\xAC.profile"},  // UTF-8 stays
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {std::string("a\0b", 3), "a\\0b"},
        {"\x1B[2J\x7F", "\\x1B[2J\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"\xC2\x9B" "31m", "\\xC2\\x9B31m"},  // a C1 control, CSI
        {"\xFF\xC3(", "\\xFF\\xC3("},         // a stray byte, a cut-off sequence
        {"\xC0\xAF", "\\xC0\\xAF"},           // an overlong /
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(rawframe::printable(name), shown);
    }
}

// Takes arguments through CLI11 and load_camera_choices, so that these tests cover how options and
// a profile are merged. GoogleTest makes a new fixture object for each test, so the message kept
// in it does not carry over between tests.
class CameraCommandLine : public ::testing::Test {
protected:
    frameio::expected<rawframe::camera_choices, std::string> parse(std::vector<std::string> args)
    {
        CLI::App app;
        rawframe::camera_arguments arguments;
        rawframe::add_camera_options(app, arguments);
        // Starts with a program name, which CLI11 skips as it does in main's argv. The pointers
        // borrow from args, which outlives the parse.
        std::vector<const char*> argv{"rawframe"};
        for (const std::string& arg : args) {
            argv.push_back(arg.c_str());
        }
        // Fills arguments, so it has to come before the choices are loaded. CLI11 throws on a
        // command line it cannot take, so a refusal returned from here comes from
        // load_camera_choices.
        app.parse(static_cast<int>(argv.size()), argv.data());
        auto choices = rawframe::load_camera_choices(arguments);
        // Kept in the fixture because many tests drop the returned value inside EXPECT_FALSE and
        // look at the message afterwards. Success empties it.
        error = choices ? std::string() : choices.error();
        return choices;
    }

    test_support::scratch_directory dir;
    std::string error;
};

TEST_F(CameraCommandLine, OptionsOverrideTheProfile)
{
    const std::string profile = (dir.path() / "cam.profile").string();
    std::ofstream(profile) << "cfa = GRBG\nwhite = 3000\nmake = Profile Maker\n";
    // The matrix is joined to its option by an equals sign because its value starts with a dash,
    // as an option does.
    const auto choices = parse({"--profile", profile, "--white", "2000", "--color-matrix=-1,0,0,0,1,0,0,0,1"});
    ASSERT_TRUE(choices) << error;
    EXPECT_EQ(choices->cfa, rawframe::cfa_pattern::grbg);
    // The option's 2000 wins over the profile's 3000, while the pattern and the make, given in the
    // profile alone, come through.
    EXPECT_EQ(choices->white, 2000u);
    EXPECT_EQ(choices->make, "Profile Maker");
    EXPECT_EQ(choices->color_matrix[0], -1);
}

TEST_F(CameraCommandLine, RefusesAMissingOrBadProfile)
{
    EXPECT_FALSE(parse({"--profile", (dir.path() / "none").string()}));
    EXPECT_NE(error.find("cannot read the profile"), std::string::npos) << error;
    EXPECT_FALSE(parse({"--profile", dir.path().string()}));
    EXPECT_NE(error.find("cannot read the profile"), std::string::npos) << error;
    // Reading this device would never reach an end, so it must be refused for its kind, not its
    // length.
    EXPECT_FALSE(parse({"--profile", "/dev/zero"}));
    EXPECT_NE(error.find("/dev/zero: not a regular file"), std::string::npos) << error;
    const std::string fifo = (dir.path() / "fifo").string();
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so
    // a plain open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(parse({"--profile", fifo}));  // refused, not waited on
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    const std::string long_profile = (dir.path() / "long.profile").string();
    // 64 KiB is 65536 bytes. The 70000 characters form one valid comment line, so the length is
    // the sole reason to refuse them.
    std::ofstream(long_profile) << std::string(70000, '#');
    EXPECT_FALSE(parse({"--profile", long_profile}));
    EXPECT_NE(error.find("longer than 64 KiB"), std::string::npos) << error;

    const std::string profile = (dir.path() / "cam.profile").string();
    std::ofstream(profile) << "white = 3000\nblack = 3000\n";
    EXPECT_FALSE(parse({"--profile", profile}));
    // With both levels from the profile, the message points to both lines and leaves the values
    // out.
    EXPECT_EQ(error, "the black level of " + profile + ":2 is not below the white level of " + profile + ":1");
    // The same profile passes once --black replaces its black level, so the levels are compared
    // after the merge: 64 is below 3000.
    EXPECT_TRUE(parse({"--profile", profile, "--black", "64"})) << error;

    // A bad line is refused even where an option overrides its key.
    std::ofstream(profile) << "black = bad\n";
    EXPECT_FALSE(parse({"--profile", profile, "--black", "7"}));
    EXPECT_NE(error.find("cam.profile:1: black"), std::string::npos) << error;
}

// A profile may be any file the user can name, so a message about it names
// the file, the line and the key, never what the file holds.
TEST_F(CameraCommandLine, ProfileMessagesNeverShowItsText)
{
    // One profile and what the message about it must and must not contain.
    struct refusal {
        std::string file;
        std::string text;
        std::string message;  // after the profile's path
        std::vector<std::string> hidden;
    };
    // Messages point to a bad item by its position, such as "level 3" or "number 5", in place of
    // its text. The string with a zero byte has its length given, 18, so that the part after that
    // byte reaches the file; a reader that stopped there would accept 4000. The last case puts a
    // newline in the file's name, which must come out escaped.
    const std::vector<refusal> refusals{
        {"cam.profile", "# users\nroot:$6$Xy$Q9kz:19000:0:99999:7:::\n", ":2: expected `key = value`",
         {"root", "$6$", "Q9kz"}},
        {"cam.profile", "white = 4000\npassword = hunter2\n", ":2: unknown key; the keys are cfa, black",
         {"password", "hunter2"}},
        {"cam.profile", "white = hunter2\n", ":1: white: not a whole number from 1 to 4095", {"hunter2"}},
        {"cam.profile", "cfa = s3cret\n", ":1: cfa: not RGGB, BGGR, GRBG or GBRG", {"s3cret"}},
        {"cam.profile", std::string("white = 4000\0tail\n", 18), ":1: white: not a whole number from 1 to 4095",
         {std::string(1, '\0'), "4000", "tail"}},
        {"cam.profile", "black = 1,2,x9y,4\n", ":1: black: level 3 is not a whole non-negative number", {"x9y"}},
        {"cam.profile", "color-matrix = 1,0,0,0,s3cret,0,0,0,1\n",
         ":1: color-matrix: number 5 is not a finite number", {"s3cret"}},
        {"cam.profile", "neutral = 1,1,4321\n", ":1: neutral: number 3 is not from 0.001 to 1000", {"4321"}},
        {"cam.profile", "color-matrix = 1111,0,0,0,1,0,0,0,1\n",
         ":1: color-matrix: number 1 is not from -1000 to 1000", {"1111"}},
        {"cam.profile", "white = 3001\nblack = 3002\n",
         ":2 is not below the white level of ", {"3001", "3002"}},
        {"cam\n.profile", "a secret\n", ":1: expected `key = value`", {"\n", "secret"}},
    };
    for (const refusal& r : refusals) {
        const std::string profile = (dir.path() / r.file).string();
        // Opening the stream empties the file first, so cases that share a name do not see each
        // other's text.
        std::ofstream(profile) << r.text;
        EXPECT_FALSE(parse({"--profile", profile})) << r.text;
        // The path is compared in its escaped form, the form in which messages show it.
        EXPECT_NE(error.find(rawframe::printable(profile) + r.message), std::string::npos) << error;
        for (const std::string& hidden : r.hidden) {
            EXPECT_EQ(error.find(hidden), std::string::npos) << error;
        }
    }

    // A name is escaped also when the file cannot be read; a value typed on
    // the command line is the user's own, so it is shown.
    EXPECT_FALSE(parse({"--profile", (dir.path() / "no\x1B[2Jsuch").string()}));
    EXPECT_NE(error.find("no\\x1B[2Jsuch: "), std::string::npos) << error;
    // The escaped form is plain text; the raw escape byte itself must not reach the terminal.
    EXPECT_EQ(error.find('\x1B'), std::string::npos) << error;
    const std::string profile = (dir.path() / "cam.profile").string();
    std::ofstream(profile) << "make = Maker\n";
    EXPECT_FALSE(parse({"--profile", profile, "--white", "abc"}));
    EXPECT_EQ(error, "--white 'abc': not a whole number from 1 to 4095");
}

}  // namespace
