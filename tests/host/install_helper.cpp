// host_install_helper COMPONENTS_DIR INSTALL_DIR MANIFEST_TEXT
// Runs one ensure_components, so that a test can kill it part way through.
#include "host/components.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: host_install_helper COMPONENTS_DIR INSTALL_DIR MANIFEST_TEXT\n");
        return 2;
    }
    ferlix::host::RuntimePaths paths;
    paths.components_dir = argv[1];
    paths.runtime_json = argv[3];
    auto installed = ferlix::host::ensure_components(paths, argv[2]);
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().message().c_str());
        return 1;
    }
    return 0;
}
