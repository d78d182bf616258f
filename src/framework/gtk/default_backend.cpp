/*
 * Binds the portable default-backend entry point to the GTK implementation.
 */
#include "framework/default_backend.h"

#include "framework/gtk/gtk_backend.h"

namespace ferlix::fw {

std::unique_ptr<Backend> make_default_backend()
{
    return make_gtk_backend();
}

} // namespace ferlix::fw
