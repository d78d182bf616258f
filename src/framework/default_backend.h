#pragma once
// The backend this build was configured with (GTK here). Only the program's
// entry asks for it; tests pick a backend of their own.

#include "framework/backend.h"

#include <memory>

namespace ferlix::fw {

std::unique_ptr<Backend> make_default_backend();

} // namespace ferlix::fw
