// An account stored on a data root as an earlier run of the desktop left it:
// the record folder under the lock record's layer secret, plain or with the
// lock on and the record sealed by the keeper. For the session suites.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "webhost/file_idb.h"
#include "webhost/key_sync.h"
#include "webhost/layer_vault.h"
#include "webhost/lock_box.h"
#include "webhost/lock_rec.h"
#include "webhost/open_with.h"
#include "webhost/web_disk.h"

namespace zelvo::webhost::testkit {

// An account named `name` in the folder under `root`; with a `pin`, the lock
// is on (and `duress` set when given) and the record in `box` is sealed by
// `keeper`. Fails the test on any step that fails.
inline void StoreAccountAt(const std::filesystem::path& root, const std::shared_ptr<LockBox>& box,
                           const std::shared_ptr<store::Vault>& kv,
                           const std::shared_ptr<Keeper>& keeper, std::string_view name, std::string_view pin = "",
                           std::string_view duress = "") {
  auto disk = LoadWebDisk(OpenFileIdb(root).value(), nullptr).value();
  LockRec rec = recFor(*box, *kv).value();
  auto layer = std::make_shared<LayerVault>(*kv);
  layer->set(rec.S);
  SystemClock clock;
  auto eng = openWith(disk, *kv, *layer, "http://127.0.0.1:9", clock).value();
  ASSERT_TRUE(eng->SetName(std::string(name)));
  if (pin.empty()) {
    eng->Close();
    return;
  }
  ASSERT_TRUE(eng->SetPIN("", pin));
  ASSERT_TRUE(eng->SetLock(pin, true, false, 0));
  if (!duress.empty()) {
    ASSERT_TRUE(eng->SetDuress(pin, duress));
  }
  RecHold hold;
  hold.rec = std::make_shared<const LockRec>(std::move(rec));
  hold.rbox = box;
  hold.rkv = kv;
  hold.lv = layer;
  hold.rd = disk;
  hold.eng = eng.get();
  hold.keeper = keeper;
  ASSERT_TRUE(syncKeeper(hold, *eng, pin, true));
  ASSERT_TRUE(sealed(*loadRec(*box, *kv).value()));
  eng->Close();
}

}  // namespace zelvo::webhost::testkit
