/*
 * Turns a ResourceSpec into the data files and script a resource compiler needs, then compiles
 * them into one object. make_resource_object drives the work: icon_resources splits the .ico
 * bytes, version_resource builds the version tree and manifest_text supplies the embedded
 * manifest. Each result goes into its own .bin file, and windres runs last, once the script naming
 * them is written. Binary data is built by appending little-endian values to a std::string, so an
 * offset into that string identifies an open block until its length is patched.
 */
#include "build/resources.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "build/text_encoding.h"

namespace tavril {

// Defined in the source generated from resources/launcher.manifest.
extern const char launcher_manifest_data[];
extern const std::size_t launcher_manifest_size;

namespace {

void put16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v)
{
    // Low half first, so that the 32-bit value is little-endian as a whole.
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Overwrites two bytes already in out, so at + 1 must lie inside it. Block lengths have only 16
// bits; a larger one throws instead of wrapping.
void patch16(std::string& out, std::size_t at, std::size_t v)
{
    if (v > 0xFFFF)
        throw std::runtime_error("version information too long (more than 65535 bytes)");
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

uint16_t get16(const std::string& in, std::size_t at)
{
    // Without the unsigned char casts, bytes from 0x80 up could be sign-extended and spoil the
    // upper half. There is no bounds check here: icon_resources checks the size before it reads.
    return static_cast<uint16_t>(static_cast<unsigned char>(in[at]) |
                                 static_cast<unsigned char>(in[at + 1]) << 8);
}

uint32_t get32(const std::string& in, std::size_t at)
{
    return get16(in, at) | static_cast<uint32_t>(get16(in, at + 2)) << 16;
}

void put_wide(std::string& out, const std::u16string& text)
{
    for (char16_t c : text)
        put16(out, c);
    put16(out, 0);
}

// Alignment counts from the start of out, not from the current block.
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
    // The value, or the first child, must start on a 32-bit boundary too. For VS_VERSION_INFO, 6
    // header bytes and 32 key bytes make 38, so its value starts at 40.
    align32(out);
    return start;
}

// Call this before the next sibling is opened; otherwise the padding in front of that sibling
// would count towards this block.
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
    // Only the last extension goes, and a name whose only dot comes first, such as ".exe", stays
    // whole.
    return dot == std::u16string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path.string() + ": cannot open");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in && !in.eof())
        throw std::runtime_error(path.string() + ": cannot read");
    return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also catches a write that fails only at this
    // point.
    out.close();
    if (!out)
        throw std::runtime_error(path.string() + ": cannot write");
}

constexpr std::size_t kIconDirSize = 6;
constexpr std::size_t kIconEntrySize = 16;   // in the file: ends with the image's offset
constexpr std::size_t kGroupEntrySize = 14;  // in the resource: ends with the image's id

}  // namespace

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
        // Each pass needs a digit here, which refuses empty text, "1..2", a trailing dot as in
        // "1." and a fifth number.
        if (count == parts.size() || i == text.size() || text[i] < u'0' || text[i] > u'9')
            throw refuse();
        uint32_t value = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
            // Checked after every digit, so value never exceeds 655359 and cannot overflow however
            // long the number is. Leading zeros are accepted.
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
    // The 52 is the byte size of the thirteen 32-bit fields that follow; adding or removing one
    // means changing it.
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
    std::u16string description = spec.product;
    if (!spec.description.empty())
        description += u" - " + spec.description;
    text_entry(out, u"CompanyName", spec.company);
    text_entry(out, u"ProductName", spec.product);
    text_entry(out, u"FileDescription", description);
    text_entry(out, u"LegalCopyright", spec.copyright);
    text_entry(out, u"ProductVersion", spec.version);
    text_entry(out, u"FileVersion", spec.version);
    text_entry(out, u"OriginalFilename", spec.original_filename);
    text_entry(out, u"InternalName", without_extension(spec.original_filename));
    close_block(out, table);
    close_block(out, string_info);

    std::size_t var_info = open_block(out, u"VarFileInfo", 0, 1);
    // This language and code page pair must match the string table's key, "000004b0", for readers
    // to find the strings.
    std::size_t translation = open_block(out, u"Translation", 4, 0);
    put16(out, 0x0000);  // language neutral
    put16(out, 0x04B0);  // UTF-16
    close_block(out, translation);
    close_block(out, var_info);

    close_block(out, root);
    return out;
}

IconResources icon_resources(const std::string& ico, const std::string& what)
{
    auto refuse = [&](const std::string& why) { return std::runtime_error(what + ": not an icon file (" + why + ")"); };
    if (ico.size() < kIconDirSize)
        throw refuse("too short");
    if (get16(ico, 0) != 0 || get16(ico, 2) != 1)
        throw refuse("header is not that of an icon");
    std::size_t count = get16(ico, 4);
    if (count == 0)
        throw refuse("no images");
    // Two images need 6 + 2 * 16 = 38 bytes. Past this check, every directory read in the loop is
    // in bounds.
    if (ico.size() < kIconDirSize + count * kIconEntrySize)
        throw refuse("directory cut short");

    IconResources out;
    put16(out.group, 0);
    put16(out.group, 1);
    put16(out.group, static_cast<uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = kIconDirSize + i * kIconEntrySize;
        uint64_t size = get32(ico, entry + 8);
        uint64_t offset = get32(ico, entry + 12);
        // Both values come from 32-bit fields, so their 64-bit sum cannot wrap round and slip past
        // the comparison.
        if (size == 0 || offset + size > ico.size())
            throw refuse("image " + std::to_string(i + 1) + " lies outside the file");
        out.images.push_back(ico.substr(offset, size));
        // Width, height, colours, reserved, planes, bits and size as they are.
        out.group.append(ico, entry, kGroupEntrySize - 2);
        // The id replaces the file offset and must equal the one make_resource_object gives this
        // image in the script, also i + 1. Since count came from a 16-bit field, it always fits.
        put16(out.group, static_cast<uint32_t>(i + 1));
    }
    return out;
}

const std::string& manifest_text()
{
    // Built on the first call and shared by all later ones. The explicit size means the data needs
    // no terminating zero.
    static const std::string text(launcher_manifest_data, launcher_manifest_size);
    return text;
}

std::filesystem::path make_resource_object(const Toolchain& toolchain, const ResourceSpec& spec,
                                           const std::filesystem::path& scratch_dir)
{
    namespace fs = std::filesystem;
    const fs::path dir = scratch_dir / "resources";
    fs::create_directories(dir);

    // Every resource is user data of a numeric type, so the compiler copies
    // the bytes made here unchanged and only lays out the directory.
    std::string script = "LANGUAGE 0, 0\n";
    if (spec.icon) {
        IconResources icon = icon_resources(read_file(*spec.icon), spec.icon->string());
        for (std::size_t i = 0; i < icon.images.size(); ++i) {
            std::string name = "icon" + std::to_string(i + 1) + ".bin";
            write_file(dir / name, icon.images[i]);
            // Type 3 is an icon image, 14 an icon group, 16 version information and 24 a manifest.
            script += std::to_string(i + 1) + " 3 \"" + name + "\"\n";
        }
        write_file(dir / "group.bin", icon.group);
        script += "1 14 \"group.bin\"\n";
    }
    write_file(dir / "version.bin", version_resource(spec));
    script += "1 16 \"version.bin\"\n";
    write_file(dir / "manifest.bin", manifest_text());
    script += "1 24 \"manifest.bin\"\n";
    write_file(dir / "resources.rc", script);

    const fs::path object = dir / "resources.o";
    // The script names its data files without a directory, so the include directory lets windres
    // find them whatever the current directory is.
    run_tool({toolchain.prefix + "windres", "--input-format=rc", "--output-format=coff",
              "--target=pe-x86-64", "--include-dir=" + dir.string(), "--input=" + (dir / "resources.rc").string(),
              "--output=" + object.string()});
    return object;
}

}  // namespace tavril
