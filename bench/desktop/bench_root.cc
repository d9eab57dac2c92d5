// Writes a data root the program opens on the benchmarks' large account
// (500 chats, 50,000 lines), through the program's own account host, key
// keeping and session:
//
//   desktop_bench_root ROOT TPM [PIN]
//
// TPM is read as ZELVO_TEST_TPM is ("none": no chip). Without a PIN the
// account declines PIN protection (which takes the chip), so the program
// opens on the chat list; with one the account is locked under it at the
// real costs, and one line of JSON gives what an unlock costs in this
// process: its time, the engine's PIN hashes it made, and the bare Argon2id
// runs (the duress pre-check's and the keeper's at the program's costs, the
// main PIN hash at its own) timed alone.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/account_host.h"
#include "base/bytes.h"
#include "bench/webhost/large_account.h"
#include "crypto/argon2.h"
#include "desktop/linux/key_platform.h"
#include "engine/lock/lock.h"
#include "webhost/lock_box.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvo;
using Steady = std::chrono::steady_clock;

// The program's duress costs, which its unlock's pre-check pays.
constexpr engine::PinCost kProgramDuressCost{3, 262'144, 4};
constexpr crypto::Argon2Cost kKeeperCost{3, 262'144, 4};

int Die(const std::string& what) {
  std::fprintf(stderr, "desktop_bench_root: %s\n", what.c_str());
  return 1;
}

double MillisSince(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return Die("usage: desktop_bench_root ROOT TPM [PIN]");
  const fs::path root = argv[1];
  const std::string tpm = argv[2];
  const std::string pin = argc == 4 ? argv[3] : "";
  std::error_code ec;
  fs::create_directories(root, ec);
  fs::permissions(root, fs::perms::owner_all, ec);
  if (ec) return Die("cannot make " + root.string() + ": " + ec.message());
  engine::SetDuressCost(kProgramDuressCost);

  app::AccountHostOptions ho;
  ho.root = root;
  ho.kek = desktop::LinuxKekPlatform(
      root, tpm == "none" ? desktop::TpmOptions{"device:/nonexistent/tpmrm0", "/nonexistent/tpmrm0"}
                          : desktop::TpmOptions{tpm, ""});
  ho.relayBase = "http://127.0.0.1:9";
  app::AccountHost host(std::move(ho));

  Result<webhost::OpenedStore> opened = host.Open();
  if (!opened) return Die("store: " + opened.error().Message());
  Result<std::shared_ptr<webhost::FileBox>> box = webhost::FileBox::Make(root / "lock.bin");
  if (!box) return Die("lock box: " + box.error().Message());
  if (Status s = webhost::bench::StoreLargeAccount(opened->disk, **box, *opened->vault); !s) {
    return Die("account: " + s.error().Message());
  }
  host.DetachDisk();

  std::shared_ptr<webhost::Guest> guest = host.NewGuest();
  auto call = [&](std::string_view m, const std::string& a) -> std::string {
    Result<json::RawJson> r = guest->Dispatch(m, json::RawJson{a});
    if (!r) throw std::runtime_error(std::string(m) + ": " + r.error().Message());
    return r->text;
  };
  try {
    if (call("start", "{}").find(R"("name":"Ann")") == std::string::npos) return Die("start shows no account");
    if (pin.empty()) {
      call("protectSkip", "{}");
    } else {
      const std::string quoted = "\"" + pin + "\"";
      call("setPIN", R"({"old":"","pin":)" + quoted + "}");
      call("setLock", R"({"pin":)" + quoted + R"(,"on":true,"after":0,"bio":false})");
      if (call("lock", "{}") != R"({"stopped":true})") return Die("the session did not lock");
      const int64_t runs_before = engine::PinHashRuns();
      const Steady::time_point t0 = Steady::now();
      const std::string unlocked = call("unlock", R"({"pin":)" + quoted + "}");
      const double unlock_ms = MillisSince(t0);
      const int64_t engine_runs = engine::PinHashRuns() - runs_before;
      if (unlocked.find(R"("ok":true)") == std::string::npos) return Die("unlock: " + unlocked);
      if (call("lock", "{}") != R"({"stopped":true})") return Die("the session did not lock again");

      const Bytes salt(16, 7);
      Steady::time_point t = Steady::now();
      (void)engine::pinHashP(pin, salt, kProgramDuressCost);
      const double duress_ms = MillisSince(t);
      t = Steady::now();
      (void)crypto::Argon2id(AsBytes(pin), salt, kKeeperCost, 32);
      const double keeper_ms = MillisSince(t);
      t = Steady::now();
      (void)engine::pinHashP(pin, salt, engine::kMainPinCost);
      const double main_ms = MillisSince(t);
      std::printf(
          R"({"unlock_in_process_ms":%.1f,"engine_hash_runs":%lld,"duress_hash_ms":%.1f,"keeper_hash_ms":%.1f,"main_hash_ms":%.1f})"
          "\n",
          unlock_ms, static_cast<long long>(engine_runs), duress_ms, keeper_ms, main_ms);
    }
  } catch (const std::exception& e) {
    host.Close();
    return Die(e.what());
  }
  if (!host.Close()) return Die("the session did not close");
  return 0;
}
