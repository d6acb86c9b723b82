#include "state/snoozes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

namespace hv {
namespace {

// A snooze names its host by the exact bytes of the host text: one in a legacy code page
// reads back as it was written, and the file stays valid UTF-8 JSON for other readers.
TEST(SnoozesFile, TargetOutsideUtf8KeepsItsBytes) {
    const std::string path =
        (std::filesystem::path(testing::TempDir()) / "snoozes_test.json").string();
    const std::vector<Snooze> kept{{"n\xe4s", 2000000000, "disk \xfc"}, {"db1", 2000000000, ""}};
    ASSERT_TRUE(state::save_snoozes(path.c_str(), kept));
    const std::string text = state::snoozes_json(kept);
    const auto root = nlohmann::json::parse(text);
    EXPECT_EQ(root["snoozes"][0]["target"], "n\xef\xbf\xbds");
    EXPECT_EQ(root["snoozes"][0]["target_bytes"], "6ee473");
    EXPECT_FALSE(root["snoozes"][1].contains("target_bytes"));
    std::vector<Snooze> back;
    std::string reason;
    ASSERT_EQ(state::load_snoozes(path.c_str(), 1000, back, reason), state::SnoozeLoad::read)
        << reason;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].target, "n\xe4s");
    EXPECT_EQ(back[1].target, "db1");
    // Damaged bytes make the file unusable, as a damaged entry does.
    auto damaged = root;
    damaged["snoozes"][0]["target_bytes"] = "6ee47";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string bad = damaged.dump();
    std::fwrite(bad.data(), 1, bad.size(), f);
    std::fclose(f);
    EXPECT_EQ(state::load_snoozes(path.c_str(), 1000, back, reason), state::SnoozeLoad::unusable);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace hv
