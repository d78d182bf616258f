/*
 * Unpacks a zip archive from memory with libzip in two passes. The first turns each entry name
 * into a path relative to the target directory, refuses the archive at the first unacceptable
 * entry, and collects a plan; the second creates directories and writes files from that plan.
 * libzip reads directly from the caller's bytes, so they must stay valid until unpack_zip returns.
 * An error in the second pass leaves in place what was written before it.
 */
#include "plugins/updater/zip_unpack.h"

#include "platform/files.h"

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>
#include <zip.h>

namespace ferlix::plugins {

namespace {

// Discarding closes the archive without writing changes back and releases the source it has taken
// over.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The text may belong to the error object, so it has to be copied into the string before
// zip_error_fini runs.
std::string zip_error_text(zip_error_t* error)
{
    return std::string("cannot read the zip archive: ") + zip_error_strerror(error);
}

// The entry's path below the target as segments; none when the name is not
// confined to it. Windows separators count too: the product's own
// platform reads them that way.
std::optional<std::vector<std::string>> confined_segments(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return std::nullopt;
    // A colon is refused anywhere in the name, not only after a drive letter.
    if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string> segments;
    size_t start = 0;
    // The bound includes the end of the name: for "dir/" the last round sees an empty segment,
    // skips it and stops, which leaves just "dir".
    while (start <= name.size()) {
        const auto end = name.find_first_of("/\\", start);
        const auto segment = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Refused even where the path would stay inside, as in "a/../b". By contrast, "a//./b"
        // simply becomes "a" and "b".
        if (segment == "..")
            return std::nullopt;
        if (!segment.empty() && segment != ".")
            segments.emplace_back(segment);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return segments;
}

// Unix archivers keep the file mode in the upper 16 bits of the attributes. For 0xA1FF0000 the
// shift gives 0xA1FF, and masking the type bits leaves 0xA000, the value of a symbolic link.
bool is_link(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return false;
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

struct Planned {
    zip_uint64_t index;
    std::filesystem::path relative;
    bool directory;
};

} // namespace

Result<> unpack_zip(std::string_view archive_bytes, const std::filesystem::path& dir)
{
    zip_error_t error;
    zip_error_init(&error);
    // The zero tells libzip not to free the buffer, which stays the caller's.
    zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    if (!source) {
        auto text = zip_error_text(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // The archive takes over the source only when opening succeeds; after a failure it is
        // still ours to free.
        zip_source_free(source);
        auto text = zip_error_text(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    zip_error_fini(&error);

    // Every entry is checked before the first one is written.
    std::vector<Planned> plan;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw_name)
            return fail(zip_error_text(zip_get_error(archive.get())));
        const std::string_view name(raw_name);
        const auto segments = confined_segments(name);
        if (!segments || is_link(archive.get(), index))
            return fail("the archive entry `" + std::string(name) + "` would be written outside the update directory");
        std::filesystem::path relative;
        for (const auto& segment : *segments)
            relative /= segment;
        // Splitting dropped the separators, so the directory mark is read from the raw name. That
        // name is not empty here, because confined_segments refuses an empty one.
        const bool directory = name.back() == '/' || name.back() == '\\';
        // The name "." leaves no segments and is refused as a file, while "./" passes as a
        // directory and stands for the target itself.
        if (relative.empty() && !directory)
            return fail("the archive entry `" + std::string(name) + "` has no file name");
        plan.push_back({ index, std::move(relative), directory });
    }

    for (const auto& entry : plan) {
        const auto target = dir / entry.relative;
        if (entry.directory) {
            if (auto made = platform::create_directories(target); !made)
                return fail(made.error());
            continue;
        }
        // An archive may hold "a/b.txt" without an entry for "a/".
        if (auto made = platform::create_directories(target.parent_path()); !made)
            return fail(made.error());
        std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive.get(), entry.index, 0));
        if (!file)
            return fail(zip_error_text(zip_get_error(archive.get())));
        // The entry is read to its end before the file is written, so a read error leaves no
        // half-written file.
        std::string content;
        char buffer[64 * 1024];
        for (;;) {
            const zip_int64_t read = zip_fread(file.get(), buffer, sizeof buffer);
            if (read < 0)
                return fail(zip_error_text(zip_file_get_error(file.get())));
            if (read == 0)
                break;
            content.append(buffer, static_cast<size_t>(read));
        }
        if (auto written = platform::write_file(target, content); !written)
            return fail(written.error());
    }
    return {};
}

} // namespace ferlix::plugins
