/*
 * Takes a disk and a layered vault through the steps that must precede a running engine, stopping
 * at the first one that fails.
 */
#include "webhost/open_with.h"

#include "webhost/errors.h"
#include "webhost/web_disk.h"

namespace zelvo::webhost {

Result<std::unique_ptr<engine::Engine>> openWith(const std::shared_ptr<store::Disk>& disk, store::Vault& base,
                                                 LayerVault& layer, std::string_view relay_base,
                                                 const Clock& clock, engine::EngineOptions options) {
  // Any other kind of disk takes no names key and skips this step.
  if (auto* web = dynamic_cast<WebDisk*>(disk.get())) {
    Secret names = layer.nameKey();
    if (names.empty()) return Fail(ErrLocked());
    if (Status s = web->Names(names); !s) return Fail(s.error());
  }
  // Must come before OpenOn, which is given only the layer and not the base vault.
  if (Status s = migrateKey(*disk, base, layer); !s) return Fail(s.error());
  return engine::Engine::OpenOn(disk, layer, relay_base, clock, std::move(options));
}

}  // namespace zelvo::webhost
