#pragma once
// The application's protocol on a WebKit web context: every request of the
// "ferlix" scheme is answered from the asset table, decompressed afresh, with
// its asset's type and no content security policy header.

#include "framework/assets.h"

#include <webkit2/webkit2.h>

namespace ferlix::fw::gtk {

// `assets` is copied; the pages it points to must live as long as the context.
void register_app_protocol(WebKitWebContext* context, const AssetTable& assets);

} // namespace ferlix::fw::gtk
