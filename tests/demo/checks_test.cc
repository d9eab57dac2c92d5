// The end-to-end run's own checks must be able to fail: the photo check
// refuses the photo as a camera writes it and accepts it once cleaned, and
// the leak search finds a needle in any form it is given, deep in a folder.
#include <gtest/gtest.h>

#include <fstream>

#include "base/encoding.h"
#include "core/ids.h"
#include "demo/leaks.h"
#include "demo/photo.h"
#include "pic/clean.h"

namespace zelvo::demo {
namespace {

TEST(DemoPhoto, TheCameraPhotoFailsTheCheckAndItsCleanedCopyPasses) {
  const std::string marker = "marker-in-the-metadata";
  Result<Bytes> photo = PhotoWithMetadata(marker);
  ASSERT_TRUE(photo) << photo.error().Message();
  const std::string raw(photo->begin(), photo->end());
  EXPECT_NE(raw.find(marker), std::string::npos);
  Status as_shot = CheckCleanPhoto(*photo, kPhotoWidth, kPhotoHeight);
  ASSERT_FALSE(as_shot);
  EXPECT_NE(as_shot.error().Message().find("EXIF"), std::string::npos);

  Result<Bytes> cleaned = pic::clean::JPEG(*photo);
  ASSERT_TRUE(cleaned) << cleaned.error().Message();
  EXPECT_TRUE(CheckCleanPhoto(*cleaned, kPhotoWidth, kPhotoHeight));
  EXPECT_EQ(std::string(cleaned->begin(), cleaned->end()).find(marker), std::string::npos);
  // The size is checked too, and a body that is no JPEG fails.
  EXPECT_FALSE(CheckCleanPhoto(*cleaned, kPhotoWidth + 1, kPhotoHeight));
  EXPECT_FALSE(CheckCleanPhoto(AsBytes("plain text"), kPhotoWidth, kPhotoHeight));
}

TEST(DemoLeaks, FindsEachFormOfAKeyInNestedFilesAndNothingElse) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / ("leaks-" + core::NewID());
  std::filesystem::create_directories(root / "deep" / "er");
  const Bytes key = {0x01, 0xAB, 0xFF, 0x7E, 0x00, 0x10, 0x20, 0x30, 0x40};
  const std::vector<Needle> forms = KeyForms("the key", key);
  auto write = [&](const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; };
  write(root / "clean.log", "nothing to see here");
  ASSERT_TRUE(FindLeaks({root}, forms).empty());

  for (const Needle& form : forms) {
    SCOPED_TRACE(form.label);
    write(root / "deep" / "er" / "log", "before " + std::string(form.bytes.begin(), form.bytes.end()) + " after");
    const std::vector<std::string> found = FindLeaks({root}, {form});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (root / "deep" / "er" / "log").string() + ": " + form.label);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zelvo::demo
