#pragma once
// The application's build-time configuration.
#include "tarnwick/fw/app.h"

namespace tarnwick::config {

inline constexpr const char* kProductName = "Tarnwick";
inline constexpr const char* kVersion = "2.2.8";
inline constexpr const char* kIdentifier = "dev.tarnwick.desktop";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:";

// The page's embedded files (generated from the built page).
const fw::AssetTable& embedded_assets();

// The framework commands the page may call, from the window "main".
fw::PermissionSet page_permissions();

// The self-updater's settings: release endpoints tried in order and the signature key.
fw::UpdaterSettings updater_settings();

// Everything the framework needs to open the window "main" and serve the page.
fw::AppContext build_app_context(const fw::AssetTable& assets);

}  // namespace tarnwick::config
