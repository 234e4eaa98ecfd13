// Parsing and checking the camera facts users give, from options and profiles.

#include "camera/camera_options.hpp"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace {

using rawframe::camera_values;

constexpr rawformat::frame_kind large_12{rawformat::known_geometries[1], 12};
constexpr rawformat::frame_kind small_10{rawformat::known_geometries[0], 10};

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
    std::string error;
    const auto choices = rawframe::parse_camera_values({}, error);
    ASSERT_TRUE(choices) << error;
    const auto large = rawframe::settings_for(*choices, large_12, error);
    const auto small = rawframe::settings_for(*choices, small_10, error);
    ASSERT_TRUE(large && small) << error;
    EXPECT_EQ(large->cfa, rawframe::cfa_pattern::rggb);
    EXPECT_EQ(large->black, std::vector<std::uint32_t>{0});
    EXPECT_EQ(large->white, 4095u);
    EXPECT_EQ(small->white, 1023u);
    EXPECT_EQ(large->color_matrix, rawframe::srgb_color_matrix);
    EXPECT_EQ(large->neutral, (std::array<double, 3>{1, 1, 1}));
    EXPECT_EQ(large->make, "rawframe");
    EXPECT_EQ(large->model, "4480x3348 12-bit");
    EXPECT_EQ(small->model, "3720x2772 10-bit");
}

TEST(CameraOptions, ParsesEveryKey)
{
    std::string error;
    const auto choices = rawframe::parse_camera_values(
        values_of({{"cfa", "gbrg"}, {"black", "60, 61 62,63"}, {"white", "1000"},
                   {"color-matrix", "1 0 0, 0 2 0, 0 0 -3.5e-1"}, {"neutral", "0.5,1,0.25"},
                   {"make", " Maker "}, {"model", "Model 7"}}),
        error);
    ASSERT_TRUE(choices) << error;
    const auto settings = rawframe::settings_for(*choices, small_10, error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->cfa, rawframe::cfa_pattern::gbrg);
    EXPECT_EQ(settings->black, (std::vector<std::uint32_t>{60, 61, 62, 63}));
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
    const std::vector<std::pair<cfa_pattern, std::array<std::uint8_t, 4>>> cases{
        {cfa_pattern::rggb, {0, 1, 1, 2}},
        {cfa_pattern::bggr, {2, 1, 1, 0}},
        {cfa_pattern::grbg, {1, 0, 2, 1}},
        {cfa_pattern::gbrg, {1, 2, 0, 1}},
    };
    for (const auto& [pattern, colours] : cases) {
        EXPECT_EQ(rawframe::cfa_colours(pattern), colours);
        EXPECT_EQ(rawframe::parse_cfa(rawframe::cfa_name(pattern)), pattern);
    }
}

TEST(CameraOptions, RefusesBadValuesNamingThem)
{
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
        std::string error;
        EXPECT_FALSE(rawframe::parse_camera_values(values_of({{key, text}}), error)) << key << " " << text;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

TEST(CameraOptions, RefusesLevelsTheFrameCannotHold)
{
    const std::vector<std::tuple<std::vector<std::pair<std::string, std::string>>, std::string>> refused{
        {{{"black", "10"}, {"white", "10"}}, "black level 10 is not below white level 10"},
        {{{"black", "0,0,2000,0"}, {"white", "1999"}}, "black level 0,0,2000,0 is not below white"},
    };
    for (const auto& [pairs, message] : refused) {
        std::string error;
        EXPECT_FALSE(rawframe::parse_camera_values(values_of(pairs), error));
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }

    // Fine for a 12-bit frame, not for a 10-bit one.
    const std::vector<std::tuple<std::vector<std::pair<std::string, std::string>>, std::string>> too_deep{
        {{{"white", "4000"}}, "white level 4000 is above 1023, the largest 10-bit sample"},
        {{{"black", "1023"}}, "black level 1023 is not below white level 1023 of a 10-bit frame"},
    };
    for (const auto& [pairs, message] : too_deep) {
        std::string error;
        const auto choices = rawframe::parse_camera_values(values_of(pairs), error);
        ASSERT_TRUE(choices) << error;
        EXPECT_TRUE(rawframe::settings_for(*choices, large_12, error)) << error;
        EXPECT_FALSE(rawframe::settings_for(*choices, small_10, error));
        EXPECT_EQ(error, message);
    }
}

TEST(CameraProfile, ReadsKeysCommentsAndBlankLines)
{
    std::string error;
    const auto values = rawframe::parse_profile(
        "# a camera\n\n  cfa = BGGR  # phase\nmodel= The Model\r\nwhite =4000", "cam.profile", error);
    ASSERT_TRUE(values) << error;
    ASSERT_EQ(values->size(), 3u);
    EXPECT_EQ(values->at("cfa").text, "BGGR");
    EXPECT_EQ(values->at("cfa").origin, "cam.profile:3: cfa");
    EXPECT_EQ(values->at("model").text, "The Model");
    EXPECT_EQ(values->at("white").text, "4000");
}

TEST(CameraProfile, SkipsAByteOrderMark)
{
    std::string error;
    const auto values = rawframe::parse_profile("\xEF\xBB\xBF" "cfa = GRBG\n", "cam.profile", error);
    ASSERT_TRUE(values) << error;
    EXPECT_EQ(values->at("cfa").text, "GRBG");
}

TEST(CameraProfile, RefusesMalformedLinesWithTheirNumber)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"cfa = RGGB\nblack 64\n", "cam.profile:2: expected `key = value`, got 'black 64'"},
        {"\n\ncolour = 1\n", "cam.profile:3: unknown key 'colour'"},
        {"white = 1\nwhite = 2\n", "cam.profile:2: white is given twice"},
        {"= 4\n", "cam.profile:1: unknown key ''"},
    };
    for (const auto& [text, message] : cases) {
        std::string error;
        EXPECT_FALSE(rawframe::parse_profile(text, "cam.profile", error));
        EXPECT_EQ(error, message);
    }
    // A bad value names its line too.
    std::string error;
    const auto values = rawframe::parse_profile("\nwhite = lots\n", "cam.profile", error);
    ASSERT_TRUE(values);
    EXPECT_FALSE(rawframe::parse_camera_values(*values, error));
    EXPECT_NE(error.find("cam.profile:2: white 'lots'"), std::string::npos) << error;
}

class CameraCommandLine : public ::testing::Test {
protected:
    std::optional<rawframe::camera_choices> parse(std::vector<std::string> args)
    {
        CLI::App app;
        rawframe::camera_arguments arguments;
        rawframe::add_camera_options(app, arguments);
        std::vector<const char*> argv{"rawframe"};
        for (const std::string& arg : args) {
            argv.push_back(arg.c_str());
        }
        app.parse(static_cast<int>(argv.size()), argv.data());
        return rawframe::load_camera_choices(arguments, error);
    }

    test_support::scratch_directory dir;
    std::string error;
};

TEST_F(CameraCommandLine, OptionsOverrideTheProfile)
{
    const std::string profile = (dir.path() / "cam.profile").string();
    std::ofstream(profile) << "cfa = GRBG\nwhite = 3000\nmake = Profile Maker\n";
    const auto choices = parse({"--profile", profile, "--white", "2000", "--color-matrix=-1,0,0,0,1,0,0,0,1"});
    ASSERT_TRUE(choices) << error;
    EXPECT_EQ(choices->cfa, rawframe::cfa_pattern::grbg);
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
    EXPECT_FALSE(parse({"--profile", "/dev/zero"}));
    EXPECT_NE(error.find("/dev/zero: not a regular file"), std::string::npos) << error;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(parse({"--profile", fifo}));  // refused, not waited on
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    const std::string long_profile = (dir.path() / "long.profile").string();
    std::ofstream(long_profile) << std::string(70000, '#');
    EXPECT_FALSE(parse({"--profile", long_profile}));
    EXPECT_NE(error.find("longer than 64 KiB"), std::string::npos) << error;

    const std::string profile = (dir.path() / "cam.profile").string();
    std::ofstream(profile) << "white = 3000\nblack = 3000\n";
    EXPECT_FALSE(parse({"--profile", profile}));
    EXPECT_EQ(error, "black level 3000 is not below white level 3000");
    EXPECT_TRUE(parse({"--profile", profile, "--black", "64"})) << error;

    // A bad line is refused even where an option overrides its key.
    std::ofstream(profile) << "black = bad\n";
    EXPECT_FALSE(parse({"--profile", profile, "--black", "7"}));
    EXPECT_NE(error.find("cam.profile:1: black"), std::string::npos) << error;
}

}  // namespace
