// Opening the engine on a layered store: the one place the web host's key
// layer meets the engine's opening.
#pragma once

#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "engine/engine.h"
#include "store/disk.h"
#include "store/vault.h"
#include "webhost/layer_vault.h"

namespace zelvo::webhost {

// Gives a web disk the layer's names key (Names), re-wraps an older
// unlayered master key (migrateKey), then opens the engine on `disk` with
// `layer` as the store's vault: the store unwraps "key.wrapped" through the
// layer, or makes a new master key and writes it layered. `layer` and
// `clock` must outlive the engine. Errors of each step are returned
// (ErrLocked when the layer has no secret).
Result<std::unique_ptr<engine::Engine>> openWith(const std::shared_ptr<store::Disk>& disk, store::Vault& base,
                                                 LayerVault& layer, std::string_view relay_base,
                                                 const Clock& clock, engine::EngineOptions options = {});

}  // namespace zelvo::webhost
