#include "pack/resources/resources.h"

#include <stdexcept>

#include "pack/base/little_endian.h"
#include "pack/base/text_encoding.h"
#include "pack/files/file_io.h"
#include "pack/resources/icon_images.h"
#include "pack/resources/splash_image.h"
#include "state/window_resources.h"

namespace tavril {

// Defined in the source generated from resources/launcher.manifest.
extern const char launcher_manifest_data[];
extern const std::size_t launcher_manifest_size;

namespace {

// Far above any real icon (256 images of 256x256 pixels), far below what
// would exhaust memory: /dev/zero or a wrong file is refused up front.
constexpr uint64_t MAX_ICON_FILE_BYTES = uint64_t(64) << 20;
// Far above what a sound PNG within the splash size limits needs.
constexpr uint64_t MAX_SPLASH_FILE_BYTES = uint64_t(16) << 20;

void patch16(std::string& out, std::size_t at, std::size_t v)
{
    if (v > 0xFFFF)
        throw std::runtime_error("version information too long (more than 65535 bytes)");
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put_wide(std::string& out, const std::u16string& text)
{
    for (char16_t c : text)
        put16(out, c);
    put16(out, 0);
}

void align32(std::string& out)
{
    while (out.size() % 4 != 0)
        out += '\0';
}

// One node of the version tree: header, key, padding, value. The length is
// patched by close_block once the children are written; each child starts on
// a 32-bit boundary and a block's length ends with its last byte, without
// trailing padding.
std::size_t open_block(std::string& out, const std::u16string& key, uint16_t value_length, uint16_t type)
{
    align32(out);
    std::size_t start = out.size();
    put16(out, 0);
    put16(out, value_length);
    put16(out, type);
    put_wide(out, key);
    align32(out);
    return start;
}

void close_block(std::string& out, std::size_t start)
{
    patch16(out, start, out.size() - start);
}

void text_entry(std::string& out, const std::u16string& key, const std::u16string& value)
{
    // Text values count their length in characters, terminator included.
    std::size_t units = value.size() + 1;
    if (units > 0xFFFF)
        throw std::runtime_error("version information text too long: " + utf16_to_utf8(key));
    std::size_t start = open_block(out, key, static_cast<uint16_t>(units), 1);
    put_wide(out, value);
    close_block(out, start);
}

std::u16string without_extension(const std::u16string& name)
{
    std::size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos || dot == 0 ? name : name.substr(0, dot);
}


// A part of an assembly name: ASCII letters and digits, other runs one '-'.
std::string name_part(const std::u16string& text)
{
    std::string part;
    bool gap = false;
    for (char16_t c : text) {
        bool keep = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!keep) {
            gap = true;
            continue;
        }
        if (gap && !part.empty())
            part += '-';
        gap = false;
        part += static_cast<char>(c);
    }
    return part.empty() ? "App" : part;
}

const std::string PLACEHOLDER_IDENTITY = "name=\"Mini\"";

}  // namespace

std::string assembly_name(const std::u16string& company, const std::u16string& product)
{
    return name_part(company) + "." + name_part(product);
}

std::string with_assembly_name(const std::string& manifest, const std::string& name)
{
    std::size_t at = manifest.find(PLACEHOLDER_IDENTITY);
    if (at == std::string::npos)
        throw std::logic_error("the built-in manifest has no placeholder identity");
    return manifest.substr(0, at) + "name=\"" + name + "\"" + manifest.substr(at + PLACEHOLDER_IDENTITY.size());
}

std::vector<std::pair<std::u16string, std::u16string>> version_strings(const ResourceSpec& spec)
{
    // The keys Windows' property pages show, always present; the rest of
    // the application's after them.
    static const std::u16string standard[] = {u"CompanyName",    u"ProductName", u"FileDescription",
                                              u"LegalCopyright", u"ProductVersion", u"FileVersion",
                                              u"OriginalFilename", u"InternalName"};
    auto app = [&](const std::u16string& key) -> const std::u16string* {
        for (const auto& entry : spec.app_strings) {
            if (ascii_lower(entry.first) == ascii_lower(key))
                return &entry.second;
        }
        return nullptr;
    };
    auto app_or = [&](const std::u16string& key, const std::u16string& otherwise) {
        const std::u16string* value = app(key);
        return value ? *value : otherwise;
    };
    std::u16string description = spec.description.empty() ? app_or(u"FileDescription", spec.product)
                                                           : spec.product + u" - " + spec.description;
    std::u16string copyright = spec.copyright.empty() ? app_or(u"LegalCopyright", u"") : spec.copyright;
    std::u16string product_version = spec.version_given ? spec.version : app_or(u"ProductVersion", spec.version);
    std::u16string file_version = spec.version_given ? spec.version : app_or(u"FileVersion", spec.version);
    std::vector<std::pair<std::u16string, std::u16string>> strings = {
        {u"CompanyName", spec.company},
        {u"ProductName", spec.product},
        {u"FileDescription", description},
        {u"LegalCopyright", copyright},
        {u"ProductVersion", product_version},
        {u"FileVersion", file_version},
        {u"OriginalFilename", spec.original_filename},
        {u"InternalName", app_or(u"InternalName", without_extension(spec.original_filename))},
    };
    for (const auto& entry : spec.app_strings) {
        bool known = false;
        for (const std::u16string& key : standard)
            known = known || ascii_lower(entry.first) == ascii_lower(key);
        // A key repeated in the application's table is carried once.
        for (std::size_t i = std::size(standard); i < strings.size(); ++i)
            known = known || ascii_lower(strings[i].first) == ascii_lower(entry.first);
        if (!known)
            strings.push_back(entry);
    }
    return strings;
}

std::array<uint16_t, 4> parse_version_text(const std::u16string& text)
{
    auto refuse = [&]() -> std::runtime_error {
        return std::runtime_error("version \"" + utf16_to_utf8(text) +
                                  "\": expected 1 to 4 numbers from 0 to 65535 separated by dots");
    };
    std::array<uint16_t, 4> parts = {0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t i = 0;
    for (;;) {
        if (count == parts.size() || i == text.size() || text[i] < u'0' || text[i] > u'9')
            throw refuse();
        uint32_t value = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
            if (value > 0xFFFF)
                throw refuse();
            ++i;
        }
        parts[count++] = static_cast<uint16_t>(value);
        if (i == text.size())
            return parts;
        if (text[i] != u'.')
            throw refuse();
        ++i;
    }
}

std::string version_resource(const ResourceSpec& spec)
{
    std::array<uint16_t, 4> v = parse_version_text(spec.version);
    uint32_t version_ms = static_cast<uint32_t>(v[0]) << 16 | v[1];
    uint32_t version_ls = static_cast<uint32_t>(v[2]) << 16 | v[3];

    std::string out;
    std::size_t root = open_block(out, u"VS_VERSION_INFO", 52, 0);
    put32(out, 0xFEEF04BD);  // signature
    put32(out, 0);           // structure version
    put32(out, version_ms);  // file version
    put32(out, version_ls);
    put32(out, version_ms);  // product version
    put32(out, version_ls);
    put32(out, 0x3F);        // flags mask
    put32(out, 0);           // flags
    put32(out, 0x4);         // 32-bit Windows
    put32(out, 0x1);         // application
    put32(out, 0);           // subtype
    put32(out, 0);           // date
    put32(out, 0);

    std::size_t string_info = open_block(out, u"StringFileInfo", 0, 1);
    std::size_t table = open_block(out, u"000004b0", 0, 1);
    for (const auto& [key, value] : version_strings(spec))
        text_entry(out, key, value);
    close_block(out, table);
    close_block(out, string_info);

    std::size_t var_info = open_block(out, u"VarFileInfo", 0, 1);
    std::size_t translation = open_block(out, u"Translation", 4, 0);
    put16(out, 0x0000);  // language neutral
    put16(out, 0x04B0);  // UTF-16
    close_block(out, translation);
    close_block(out, var_info);

    close_block(out, root);
    return out;
}

const std::string& manifest_text()
{
    static const std::string text(launcher_manifest_data, launcher_manifest_size);
    return text;
}

std::vector<ImageResource> launcher_resources(const ResourceSpec& spec)
{
    std::vector<ImageResource> resources;
    std::optional<IconResources> icon = spec.app_icon;
    if (spec.icon) {
        const std::string what = "--icon " + shown(spec.icon->path);
        std::string bytes = read_whole_file(*spec.icon, MAX_ICON_FILE_BYTES, "an icon file");
        icon = is_png(bytes) ? png_icon_resources(bytes, what) : icon_resources(bytes, what);
    }
    if (icon) {
        for (std::size_t i = 0; i < icon->images.size(); ++i)
            resources.push_back({RESOURCE_ICON, static_cast<uint16_t>(i + 1), icon->images[i]});
        resources.push_back({RESOURCE_GROUP_ICON, 1, icon->group});
    }
    resources.push_back({RESOURCE_VERSION, 1, version_resource(spec)});
    resources.push_back({RESOURCE_MANIFEST, 1, spec.manifest.empty() ? manifest_text() : spec.manifest});
    if (spec.splash) {
        std::string png = read_whole_file(*spec.splash, MAX_SPLASH_FILE_BYTES, "a splash image");
        check_splash_image(png, "--splash " + shown(spec.splash->path));
        resources.push_back({RESOURCE_RCDATA, SPLASH_IMAGE_RESOURCE_ID, png});
    } else if (spec.progress_window) {
        // Its presence is what counts; a resource holds at least a byte.
        resources.push_back({RESOURCE_RCDATA, PROGRESS_WINDOW_RESOURCE_ID, std::string(1, '\1')});
    }
    return resources;
}

}  // namespace tavril
