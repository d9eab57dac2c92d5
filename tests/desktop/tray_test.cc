/*
 * Checks the tray pictures, the texts and queueing of toasts, and the calls a tray view receives.
 * Picture tests build small images and compare single pixels. Toaster tests offer requests that
 * reach a GatedShower outside the calling thread; since the shower can block, a test can keep the
 * Toaster busy and fill its queue. Tray tests change a TrayState and compare the calls a
 * RecordingTray has collected.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "desktop/toaster.h"
#include "desktop/tray_icons.h"
#include "desktop/tray_state.h"
#include "pic/codec.h"

namespace zelvo::desktop {
namespace {

// Marks the key instead of translating it, so an expected "<win.answer>" shows which key was
// looked up.
std::string Keys(std::string_view key) { return "<" + std::string(key) + ">"; }

Rgba PixelAt(const pic::Image& img, int x, int y) {
  const uint8_t* p = img.At(x, y);
  return {p[0], p[1], p[2], p[3]};
}

pic::Image Solid(int w, int h, Rgba c) {
  pic::Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) std::copy(c.begin(), c.end(), img.At(x, y));
  }
  return img;
}

// --- pictures ---

TEST(TrayPicturesTest, GreyDotAndPadlockPixels) {
  const auto pics = MakeTrayPictures(Solid(64, 64, {200, 100, 50, 255}));
  ASSERT_EQ(pics.plain.width, 32);
  // The plain picture keeps its colour where the locked one is grey: 0.299 * 200 + 0.587 * 100 +
  // 0.114 * 50 is about 124, which fits the value expected there.
  EXPECT_EQ(PixelAt(pics.plain, 3, 3), (Rgba{200, 100, 50, 255}));
  // Outside the padlock's backing the grey shows.
  EXPECT_EQ(PixelAt(pics.locked, 3, 3), (Rgba{124, 124, 124, 255}));
  EXPECT_EQ(PixelAt(pics.locked, 15, 13), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(PixelAt(pics.locked, 20, 25), kPadlockColour);
  EXPECT_EQ(PixelAt(pics.locked, 23, 19), (Rgba{255, 255, 255, 255}));  // inside the shackle
  // The four probes fit a disc of radius 6 around (25, 7): (25, 1) and (31, 7) lie on its rim,
  // (25, 0) just outside, and (19, 1) is a corner of its bounding square.
  EXPECT_EQ(PixelAt(pics.dot, 25, 1), kDotColour);
  EXPECT_NE(PixelAt(pics.dot, 25, 0), kDotColour);
  EXPECT_EQ(PixelAt(pics.dot, 31, 7), kDotColour);
  EXPECT_NE(PixelAt(pics.dot, 19, 1), kDotColour);
  // The dot and padlock never touch the plain picture.
  EXPECT_EQ(PixelAt(pics.plain, 25, 7), (Rgba{200, 100, 50, 255}));
}

TEST(TrayPicturesTest, ScaleKeepsColoursWhereTheyWere) {
  // Left half red, right half blue, top transparent rows.
  pic::Image src(64, 64);
  // Rows 0 to 15 stay as a new Image has them, with alpha 0. That is a quarter of the height, so
  // the colour in the result begins around row n / 4: 8, 16 or 32.
  for (int y = 16; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      Rgba c = x < 32 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
      std::copy(c.begin(), c.end(), src.At(x, y));
    }
  }
  for (int n : {32, 64, 128}) {
    SCOPED_TRACE(n);
    const auto out = Scale(src, n);
    ASSERT_EQ(out.width, n);
    ASSERT_EQ(out.height, n);
    EXPECT_EQ(PixelAt(out, 0, n - 1), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(PixelAt(out, n - 1, n - 1), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(out, 0, 0)[3], 0);
    // Transparent rows lend no black to the colour next to them.
    const Rgba edge = PixelAt(out, 0, n / 4);
    EXPECT_GT(edge[3], 0);
    // A plain average with the black of transparent pixels would pull red below 255; at the edge
    // only alpha may drop.
    EXPECT_EQ(edge[0], 255);
  }
  // The same size is the same picture.
  EXPECT_EQ(Scale(src, 64).pixels, src.pixels);
  // An empty source gives a blank picture of the size asked for, not an empty one.
  EXPECT_EQ(Scale(pic::Image(), 32).pixels, pic::Image(32, 32).pixels);
}

TEST(TrayPicturesTest, ToastIconIsA128PngReadableByAll) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "toast_icon";
  std::filesystem::create_directories(dir);
  auto path = WriteToastIcon(Solid(20, 20, {1, 2, 3, 255}), dir);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, dir / "icon.png");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto bytes = ReadFile(*path);
  ASSERT_TRUE(bytes);
  // Decoding the file shows that it really is a PNG and that the 20 px source was enlarged to 128
  // with its colour intact.
  auto img = pic::DecodePNG(*bytes);
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_EQ(img->width, 128);
  EXPECT_EQ(PixelAt(*img, 64, 64), (Rgba{1, 2, 3, 255}));
  std::filesystem::remove_all(dir);
}

// --- toasts ---

TEST(ToastTest, DescriptionsByKind) {
  const auto msg = DescribeToast({ToastKind::Message, false, {}}, Keys);
  EXPECT_EQ(msg.Title, "Zelvo");
  EXPECT_EQ(msg.Body, "<win.toastMsg>");
  EXPECT_EQ(msg.Launch, "open");
  EXPECT_TRUE(msg.Actions.empty());
  EXPECT_FALSE(msg.Silent);
  EXPECT_FALSE(msg.Critical);
  EXPECT_TRUE(DescribeToast({ToastKind::Message, true, {}}, Keys).Silent);

  const auto bg = DescribeToast({ToastKind::Background, true, {}}, Keys);
  EXPECT_EQ(bg.Body, "<win.toastBg>");
  EXPECT_TRUE(bg.Silent);

  // The request says false for silent, yet a ringing toast comes out silent and critical. The
  // call's number goes into Launch and both actions, so each of them names ring 3.
  const auto video = DescribeToast({ToastKind::Ringing, false, {3, true, false}}, Keys);
  EXPECT_EQ(video.Body, "<win.toastVideo>");
  EXPECT_EQ(video.Launch, "ring:3:open");
  EXPECT_EQ(video.Actions, (std::vector<ToastAction>{{"ring:3:answer", "<win.answer>"},
                                                      {"ring:3:decline", "<win.decline>"}}));
  EXPECT_TRUE(video.Silent);
  EXPECT_TRUE(video.Critical);
  // Group wins over video when both are set.
  EXPECT_EQ(DescribeToast({ToastKind::Ringing, false, {4, true, true}}, Keys).Body, "<win.toastGroup>");
  EXPECT_EQ(DescribeToast({ToastKind::Ringing, false, {5, false, false}}, Keys).Body, "<win.toastCall>");
}

// Records toasts; the first Show can be held until released.
class GatedShower final : public ToastShower {
 public:
  // Logs before it waits, so a held toast is already visible to WaitFor. The wait lets go of mu
  // meanwhile, and once open is true later calls pass straight through.
  Status Show(const ToastDesc& t) override {
    std::unique_lock lock(mu);
    log.push_back("show " + t.Body);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    return {};
  }
  Status ClearAll() override {
    std::lock_guard lock(mu);
    log.push_back("clear");
    cv.notify_all();
    return {};
  }
  // Waits until `n` entries are logged.
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return log.size() >= n; });
    return log;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> log;
  bool entered = false;
  bool open = false;
};

TEST(ToastTest, NinthRequestWhileBusyIsDropped) {
  GatedShower shower;
  Toaster toaster(shower, Keys);
  ASSERT_TRUE(toaster.Offer({ToastKind::Background, true, {}}));
  {
    // The first request has to leave the queue before the count starts; if it still took a place
    // there, one of the next eight could be refused.
    std::unique_lock lock(shower.mu);
    shower.cv.wait(lock, [&] { return shower.entered; });
  }
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(toaster.Offer({ToastKind::Message, false, {}})) << i;
  EXPECT_FALSE(toaster.Offer({ToastKind::Message, false, {}}));
  {
    // Set under mu, so that Show cannot miss the change between testing open and going to sleep.
    std::lock_guard lock(shower.mu);
    shower.open = true;
  }
  shower.cv.notify_all();
  const auto log = shower.WaitFor(9);
  EXPECT_EQ(log.front(), "show <win.toastBg>");
  EXPECT_EQ(log.back(), "show <win.toastMsg>");
}

TEST(ToastTest, ClearOnlyAfterARingingToast) {
  GatedShower shower;
  shower.open = true;
  Toaster toaster(shower, Keys);
  const RingCall call{1, false, false};
  // Just the Clear right after the ringing toast reaches the shower: the one before has no ringing
  // toast to take away, and the next finds it already cleared. The Background toast at the end is
  // a marker; once it is logged, a stray clear would show up before it.
  for (const ToastReq& r : {ToastReq{ToastKind::Message, false, {}}, ToastReq{ToastKind::Clear, false, {}},
                            ToastReq{ToastKind::Ringing, false, call}, ToastReq{ToastKind::Clear, false, {}},
                            ToastReq{ToastKind::Clear, false, {}}, ToastReq{ToastKind::Background, true, {}}}) {
    ASSERT_TRUE(toaster.Offer(r));
  }
  EXPECT_EQ(shower.WaitFor(4), (std::vector<std::string>{"show <win.toastMsg>", "show <win.toastCall>", "clear",
                                                          "show <win.toastBg>"}));
}

// --- tray ---

class RecordingTray final : public TrayView {
 public:
  void SetLook(TrayPicture p, const std::string& tip) override {
    // The number is the picture's enum value; the tests expect 0 for plain, 1 with the dot and 2
    // when locked.
    looks.push_back(std::to_string(static_cast<int>(p)) + " " + tip);
  }
  void SetLabels(const TrayLabels& l) override { labels.push_back(l); }
  void ShowUpdateItem(bool on) override { update.push_back(on); }
  std::vector<std::string> looks;
  std::vector<TrayLabels> labels;
  std::vector<bool> update;
};

TEST(TrayStateTest, LookFollowsLockAndDot) {
  RecordingTray view;
  TrayState tray(view, Keys);
  // The constructor has already sent picture 0 and an update flag of false, so both lists start
  // with an entry that no call below accounts for.
  tray.SetDot(true);
  tray.SetDot(true);  // no change, no call
  tray.SetLocked(true);
  tray.SetDot(true);  // set while locked: waits for the unlock
  tray.SetLocked(false);
  tray.SetDot(false);
  EXPECT_EQ(view.looks, (std::vector<std::string>{"0 Zelvo", "1 Zelvo", "2 <win.tipLocked>", "1 Zelvo",
                                                   "0 Zelvo"}));
  tray.Quit();
  // After Quit these calls may not change what the view shows: looks stays at five entries and
  // update holds just the constructor's false.
  tray.SetLocked(true);
  tray.SetUpdate(true);
  tray.Relabel();
  EXPECT_EQ(view.looks.size(), 5u);
  EXPECT_EQ(view.update, (std::vector<bool>{false}));
}

TEST(TrayStateTest, UpdateItemAndRelabel) {
  RecordingTray view;
  std::string lang = "en";
  TrayState tray(view, [&](std::string_view key) { return lang + ":" + std::string(key); });
  EXPECT_EQ(view.labels.back().Update, "en:win.menuUpdate");
  EXPECT_EQ(view.update, (std::vector<bool>{false}));
  tray.SetUpdate(true);
  tray.SetUpdate(true);
  EXPECT_EQ(view.update, (std::vector<bool>{false, true}));
  tray.SetLocked(true);
  lang = "de";
  // The lookup reads lang at each call, so Relabel has to fetch the texts again, the lock tip
  // included, and leave the update item shown.
  tray.Relabel();
  EXPECT_EQ(view.labels.back(), (TrayLabels{"de:win.menuOpen", "de:win.menuLock", "de:win.menuUpdate",
                                             "de:win.menuQuit"}));
  EXPECT_EQ(view.update.back(), true);
  EXPECT_EQ(view.looks.back(), "2 de:win.tipLocked");
}

}  // namespace
}  // namespace zelvo::desktop
