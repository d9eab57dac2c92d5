#include "phone/linked_open.h"

#include <system_error>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "core/devices/owndevices.h"
#include "store/disk.h"
#include "store/file_disk.h"
#include "store/mem_disk.h"

namespace zelvo::phone {
namespace {

namespace fs = std::filesystem;

bool HoldsRecords(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) && !fs::is_empty(folder, ec);
}

// Copies every record of `from` (the wrapped key too) into `part`, then
// renames `part` to `records`: a crash leaves either no records folder or
// a whole one.
Result<engine::LinkUndo> Keep(store::Disk& from, const fs::path& part, const fs::path& records) {
  std::error_code ec;
  fs::remove_all(part, ec);
  fs::create_directories(part, ec);
  if (ec) return Fail(Error::New("making " + part.string() + ": " + ec.message()));
  std::shared_ptr<store::Disk> to = store::FileDisk(part);
  Result<std::vector<std::string>> names = from.List("");
  if (!names) return Fail(names.error());
  names->emplace_back(store::kWrappedKeyName);
  for (const std::string& name : *names) {
    Result<std::optional<Bytes>> data = from.Read(name);
    if (!data) return Fail(data.error());
    if (!*data) continue;
    if (Status s = to->Write(name, **data); !s) return Fail(s.error());
  }
  fs::rename(part, records, ec);
  if (ec) return Fail(Error::New("keeping the linked account in " + records.string() + ": " + ec.message()));
  if (Status s = FlushFolder(records.parent_path()); !s) return Fail(s.error());
  return engine::LinkUndo([records] {
    std::error_code ignored;
    fs::remove_all(records, ignored);
  });
}

}  // namespace

Result<std::unique_ptr<engine::Engine>> OpenLinkedFolder(
    const LinkedSetup& setup, store::Vault& vault, std::stop_token stop,
    const std::function<void(const std::string& address)>& show) {
  const fs::path records = setup.dir / "records";
  const fs::path part = setup.dir / "records.part";
  std::error_code ec;
  fs::remove_all(part, ec);  // a link that ended halfway

  if (!HoldsRecords(records)) {
    auto linked = engine::Engine::OpenLinkedAs(
        stop, store::NewMemDisk(), vault, setup.base, setup.name, core::kKindDesktop, SystemClock::Instance(),
        [&](const std::string& text) {
          // "" and "allowed" tell the steps after the scan, not addresses.
          if (!text.empty() && text != "allowed") show(text);
        },
        [&](store::Disk& disk) { return Keep(disk, part, records); }, setup.options);
    if (!linked) return Fail(linked.error());
    // The records in the folder are now the account; the engine on the
    // memory copy is done.
    (*linked)->Close();
  }

  auto opened = engine::Engine::OpenOn(store::FileDisk(records), vault, setup.base, SystemClock::Instance(),
                                      setup.options);
  if (!opened) return Fail(opened.error());
  if (!(*opened)->Linked()) {
    (*opened)->Close();
    return Fail(Error::New(records.string() + " holds a main account, not a linked one"));
  }
  return opened;
}

}  // namespace zelvo::phone
