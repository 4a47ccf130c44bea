/*
 * Turns a prebuilt launcher image into a finished one by appending a resource section and a
 * section for four texts, the payload and the record index. The LauncherLayout constructor checks
 * the image and fixes the addresses that do not depend on the payload. Once the payload's size and
 * word sum are known, head gives the bytes before it and tail those after it. Both must get the
 * same size and IndexFrame, or offsets, file size and checksum no longer agree.
 * write_launcher_image runs these steps for a payload in memory.
 */
#include "pack/assemble/image_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "pack/base/little_endian.h"
#include "pack/image/build_descriptor_io.h"
#include "state/build_descriptor.h"

namespace tavril {

namespace {

constexpr char RESOURCE_SECTION_NAME[] = ".rsrc";
constexpr char PAYLOAD_SECTION_NAME[] = ".tavril";
constexpr uint32_t READ_ONLY_DATA = PE_SECTION_INITIALIZED_DATA | PE_SECTION_READ;
constexpr int ADDED_SECTIONS = 2;
constexpr uint32_t PAGE = 4096;

// Division instead of a bit mask, so alignment need not be a power of two, but it must not be 0.
// With 4096, 4096 stays as it is and 4097 becomes 8192.
uint64_t align_up(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

[[noreturn]] void refuse(const std::string& why)
{
    throw std::runtime_error("not a launcher image that can be filled: " + why);
}

// Overwrites one whole header at offset at, which must lie inside bytes. The name is copied
// without a terminator into a field of 8 bytes, so it may have at most 8 characters; the memset
// pads it and zeroes the relocation and line number fields.
void put_section_header(std::string& bytes, uint64_t at, const char* name, uint64_t virtual_size,
                        uint32_t rva, uint64_t raw_size, uint32_t raw_offset)
{
    std::memset(&bytes[at], 0, PE_SECTION_HEADER_SIZE);
    std::memcpy(&bytes[at], name, std::strlen(name));
    write_le(bytes, at + 8, virtual_size, 4);
    write_le(bytes, at + 12, rva, 4);
    write_le(bytes, at + 16, raw_size, 4);
    write_le(bytes, at + 20, raw_offset, 4);
    write_le(bytes, at + 36, READ_ONLY_DATA, 4);
}

}  // namespace

// The stretch may be cut into pieces anywhere, because odd_ remembers a half word. The bytes 01 02
// 03 fed as 01 and then 02 03 add 0x01, 0x0200 and 0x03, which is 0x0204, the same as 0x0201 +
// 0x03 in one call.
void ImageChecksum::add(const char* data, size_t size)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    if (odd_ && size > 0) {
        sum_ += static_cast<uint64_t>(p[0]) << 8;
        odd_ = false;
        i = 1;
    }
    // Written as i + 1 < size because size - 1 would wrap around for an empty piece.
    for (; i + 1 < size; i += 2)
        sum_ += p[i] | static_cast<uint64_t>(p[i + 1]) << 8;
    if (i < size) {
        sum_ += p[i];
        odd_ = true;
    }
}

uint64_t ImageChecksum::sum() const
{
    return sum_;
}

// Taking the modulo of words - 1 matters for multiples of 0xFFFF: 0x1FFFE folds to 0xFFFE + 1 =
// 0xFFFF, where a plain modulo would give 0.
uint32_t pe_checksum(uint64_t words, uint64_t file_size)
{
    // The sum of 16-bit words with the carries folded back in: 0 only when
    // every word is 0, else the total modulo 0xFFFF in 1..0xFFFF.
    uint64_t folded = words == 0 ? 0 : (words - 1) % 0xFFFF + 1;
    return static_cast<uint32_t>(folded + file_size);
}

LauncherLayout::LauncherLayout(std::string_view prebuilt, const std::vector<ImageResource>& resources,
                               const LauncherConstants& constants, const std::vector<std::u16string>& index_names)
    : prebuilt_(prebuilt)
{
    try {
        image_ = read_pe_headers(prebuilt_);
    } catch (const std::runtime_error& e) {
        refuse(e.what());
    }
    if (image_.machine != PE_MACHINE_AMD64 || image_.optional_magic != PE_OPTIONAL_PE32_PLUS)
        refuse("not an x86-64 image");
    // A symbol table or a signature behind the sections would fail the raw_end test below too;
    // testing for them first lets the message name the cause.
    if (image_.symbol_table_offset != 0)
        refuse("it carries a symbol table (link it stripped)");
    if (image_.certificates.size != 0)
        refuse("it is signed (sign the launcher, not the image it is made from)");
    if (image_.resources.rva != 0 || image_.resources.size != 0)
        refuse("it has resources of its own");
    if (image_.directory_count <= PE_DIRECTORY_RESOURCES)
        refuse("its header has no resource directory entry");
    // align_up divides by both values.
    if (image_.file_alignment == 0 || image_.section_alignment == 0)
        refuse("no section or file alignment");

    uint64_t raw_end = image_.size_of_headers;
    uint64_t first_raw = UINT64_MAX;
    uint64_t virtual_end = 0;
    for (const PeSection& s : image_.sections) {
        // A section without file data may have a raw offset of 0, which would pull first_raw down
        // to 0 and make the room check below fail.
        if (s.raw_size > 0) {
            raw_end = std::max<uint64_t>(raw_end, uint64_t(s.raw_offset) + s.raw_size);
            first_raw = std::min<uint64_t>(first_raw, s.raw_offset);
        }
        virtual_end = std::max<uint64_t>(virtual_end, uint64_t(s.virtual_address) + std::max(s.virtual_size, s.raw_size));
    }
    if (raw_end != prebuilt_.size())
        refuse("it has data behind its last section");
    uint64_t table_end = image_.section_table_offset + PE_SECTION_HEADER_SIZE * image_.sections.size();
    uint64_t new_table_end = table_end + PE_SECTION_HEADER_SIZE * ADDED_SECTIONS;
    // The new headers must stay within the mapped headers and in front of the first section's
    // data. If no section has data, first_raw is UINT64_MAX and just the first limit counts.
    if (new_table_end > image_.size_of_headers || new_table_end > first_raw)
        refuse("no room for two more section headers");
    // If there are zeros up to the end, find_first_not_of returns npos, the largest value, and the
    // image passes.
    if (prebuilt_.find_first_not_of('\0', table_end) < new_table_end)
        refuse("the space behind its section table is in use");

    std::optional<DescriptorFields> descriptor;
    try {
        descriptor = find_build_descriptor(prebuilt_, image_);
    } catch (const std::runtime_error& e) {
        refuse(e.what());
    }
    if (!descriptor)
        refuse("no build descriptor");
    if (descriptor->layout != BUILD_DESCRIPTOR_LAYOUT)
        refuse("its build descriptor has layout " + std::to_string(descriptor->layout) + ", this tool writes " +
               std::to_string(BUILD_DESCRIPTOR_LAYOUT));
    if (descriptor->payload_rva != 0)
        refuse("its build descriptor is filled already");
    for (const PeSection& s : image_.sections) {
        // The first comparison guards the second, whose unsigned subtraction would wrap for an
        // offset in front of the section.
        if (descriptor->offset >= s.raw_offset && descriptor->offset - s.raw_offset < s.raw_size &&
            (s.characteristics & PE_SECTION_WRITE))
            refuse("its build descriptor lies in writable data");
    }
    descriptor_offset_ = descriptor->offset;
    subsystem_ = image_.subsystem;

    // The order is forced: the resource data holds RVAs, so it needs rsrc_rva_, and its size then
    // decides where .tavril starts. With alignments 0x200 and 0x1000, virtual_end 0x5120, a file
    // of 0x3400 bytes and 0x350 bytes of resources, .rsrc gets RVA 0x6000 and offset 0x3400, and
    // .tavril gets RVA 0x7000 and offset 0x4000.
    const uint32_t file_alignment = image_.file_alignment;
    const uint32_t section_alignment = image_.section_alignment;
    rsrc_rva_ = static_cast<uint32_t>(align_up(virtual_end, section_alignment));
    rsrc_raw_ = static_cast<uint32_t>(align_up(prebuilt_.size(), file_alignment));
    resources_ = resource_section(resources, rsrc_rva_);
    tavril_rva_ = static_cast<uint32_t>(align_up(rsrc_rva_ + resources_.size(), section_alignment));
    // The payload's section starts on a page in the file as well: a loader
    // can then map it from the file as it is touched, instead of reading it
    // whole when the image loads (wine does the latter for sections that
    // start between pages), and a start that finds every file current never
    // touches the payload at all.
    tavril_raw_ = static_cast<uint32_t>(
        align_up(rsrc_raw_ + align_up(resources_.size(), file_alignment), std::max<uint32_t>(file_alignment, PAGE)));

    // The four texts, each terminated, then the payload on an 8-byte
    // boundary (the section starts on a page). The record index goes behind
    // the payload: its size is known only once the payload is written.
    auto add_text = [&](const std::u16string& text) {
        uint32_t rva = static_cast<uint32_t>(tavril_rva_ + constants_.size());
        for (char16_t unit : text) {
            constants_ += static_cast<char>(unit & 0xFF);
            constants_ += static_cast<char>(unit >> 8);
        }
        constants_.append(2, '\0');
        return rva;
    };
    const std::u16string* texts[4] = {&constants.company, &constants.product, &constants.version,
                                      &constants.target_template};
    // The order of texts must match the four consecutive RVA fields that head fills from the
    // company field on.
    for (int i = 0; i < 4; ++i)
        text_rvas_[i] = add_text(*texts[i]);
    constants_.resize(align_up(constants_.size(), 8), '\0');
    keep_versions_ = constants.keep_versions;
    index_names_ = index_names;
    payload_offset_ = tavril_raw_ + constants_.size();
    // payload_limit reads tavril_rva_, constants_ and payload_offset_, so this test has to come
    // after all three are set.
    if (payload_limit() == 0)
        refuse("it leaves no room for a payload");
}

void LauncherLayout::set_subsystem(uint16_t subsystem)
{
    if (subsystem != PE_SUBSYSTEM_WINDOWS_GUI && subsystem != PE_SUBSYSTEM_WINDOWS_CUI)
        throw std::invalid_argument("a launcher is a Windows GUI or console program");
    subsystem_ = subsystem;
}

// The larger of the start in memory and the start in the file counts. With .tavril at RVA 0x7000
// and offset 0x4000 and 0x40 bytes of texts, the limit is 0x80000000 - 0x7040 = 0x7FFF8FC0.
uint64_t LauncherLayout::payload_limit() const
{
    // Both limits are multiples of every alignment, so rounding up to one
    // stays within them.
    uint64_t in_memory = uint64_t(tavril_rva_) + constants_.size();
    uint64_t in_file = payload_offset_;
    uint64_t used = std::max(in_memory, in_file);
    return used >= MAX_LAUNCHER_IMAGE_SIZE ? 0 : MAX_LAUNCHER_IMAGE_SIZE - used;
}

uint64_t LauncherLayout::index_offset(uint64_t payload_size) const
{
    return align_up(payload_size, 8);
}

// Without a frame the payload is not padded to 8 bytes either.
uint64_t LauncherLayout::payload_and_index_size(uint64_t payload_size, const IndexFrame& index) const
{
    return index.frame.empty() ? payload_size : index_offset(payload_size) + index.frame.size();
}

uint64_t LauncherLayout::tavril_raw_size(uint64_t payload_size, const IndexFrame& index) const
{
    return align_up(constants_.size() + payload_and_index_size(payload_size, index), image_.file_alignment);
}

IndexFrame LauncherLayout::index_frame(const std::vector<IndexRecord>& index) const
{
    return compress_record_index(index_names_, index);
}

std::string LauncherLayout::tail(uint64_t payload_size, const IndexFrame& index) const
{
    // For texts of 64 bytes, a payload of 13, a frame of 20 and file alignment 512, the section
    // holds 64 + 16 + 20 = 100 bytes, rounded to 512. The tail is then 512 - 77 = 435 bytes long,
    // with the frame at 16 - 13 = 3.
    std::string out(tavril_raw_ + tavril_raw_size(payload_size, index) - (payload_offset_ + payload_size), '\0');
    out.replace(index_offset(payload_size) - payload_size, index.frame.size(), index.frame);
    return out;
}

std::string LauncherLayout::head(uint64_t payload_size, uint64_t payload_words, const IndexFrame& index) const
{
    // The bare size is compared first, so that the rounding in the second test cannot wrap for a
    // huge payload_size.
    if (payload_size > payload_limit() || payload_and_index_size(payload_size, index) > payload_limit())
        throw std::runtime_error("the payload does not fit an image of at most 2 GiB");
    std::string out = prebuilt_;
    // Fills the gaps between the sections with zeros; the replacements below keep the length, so
    // the result ends exactly where the payload begins.
    out.resize(payload_offset_, '\0');
    out.replace(rsrc_raw_, resources_.size(), resources_);
    out.replace(tavril_raw_, constants_.size(), constants_);
    uint32_t index_rva =
        index.frame.empty() ? 0 : static_cast<uint32_t>(tavril_rva_ + constants_.size() + index_offset(payload_size));
    write_le(out, descriptor_offset_ + BUILD_DESCRIPTOR_INDEX_RVA_OFFSET, index_rva, 4);
    write_le(out, descriptor_offset_ + BUILD_DESCRIPTOR_INDEX_COUNT_OFFSET, index.count, 4);
    write_le(out, descriptor_offset_ + BUILD_DESCRIPTOR_INDEX_FRAME_SIZE_OFFSET, index.frame.size(), 4);
    write_le(out, descriptor_offset_ + BUILD_DESCRIPTOR_INDEX_SIZE_OFFSET, index.decoded_size, 4);

    // A nonzero value here is also what makes the constructor refuse an image that is filled
    // already.
    write_le(out, descriptor_offset_ + BUILD_DESCRIPTOR_PAYLOAD_RVA_OFFSET, tavril_rva_ + constants_.size(), 4);
    write_le(out, descriptor_offset_ + BUILD_DESCRIPTOR_PAYLOAD_SIZE_OFFSET, payload_size, 8);
    for (int i = 0; i < 4; ++i)
        write_le(out, descriptor_offset_ + BUILD_DESCRIPTOR_COMPANY_RVA_OFFSET + 4 * i, text_rvas_[i], 4);
    write_le(out, descriptor_offset_ + BUILD_DESCRIPTOR_KEEP_VERSIONS_OFFSET, keep_versions_, 4);

    const uint64_t rsrc_raw_size = align_up(resources_.size(), image_.file_alignment);
    // The exact size goes into the header as the virtual size, while the raw size is rounded up to
    // the file alignment.
    const uint64_t tavril_size = constants_.size() + payload_and_index_size(payload_size, index);
    uint64_t table = image_.section_table_offset + PE_SECTION_HEADER_SIZE * image_.sections.size();
    put_section_header(out, table, RESOURCE_SECTION_NAME, resources_.size(), rsrc_rva_, rsrc_raw_size, rsrc_raw_);
    put_section_header(out, table + PE_SECTION_HEADER_SIZE, PAYLOAD_SECTION_NAME, tavril_size, tavril_rva_,
                       tavril_raw_size(payload_size, index), tavril_raw_);

    const uint64_t opt = image_.optional_header_offset;
    write_le(out, image_.file_header_offset + COFF_NUMBER_OF_SECTIONS, image_.sections.size() + ADDED_SECTIONS, 2);
    write_le(out, opt + PE32P_SIZE_OF_IMAGE, align_up(tavril_rva_ + tavril_size, image_.section_alignment), 4);
    write_le(out, opt + PE32P_SIZE_OF_INITIALIZED_DATA,
           image_.size_of_initialized_data + rsrc_raw_size + tavril_raw_size(payload_size, index), 4);
    write_le(out, image_.directories_offset + 8 * PE_DIRECTORY_RESOURCES, rsrc_rva_, 4);
    write_le(out, image_.directories_offset + 8 * PE_DIRECTORY_RESOURCES + 4, resources_.size(), 4);
    // The launcher's code does not depend on it: the same image serves
    // console programs and windowed ones.
    write_le(out, opt + PE32P_SUBSYSTEM, subsystem_, 2);

    // The payload and the index frame start on even offsets and the zeros
    // around them add nothing, so the file's word sum is the head's plus
    // the payload's plus the frame's.
    write_le(out, opt + PE32P_CHECKSUM, 0, 4);
    // This must stay behind all the other writes to out, since a later change would not be in the
    // sum.
    ImageChecksum words;
    words.add(out);
    words.add(index.frame);
    uint64_t file_size = payload_offset_ + payload_size + tail(payload_size, index).size();
    write_le(out, opt + PE32P_CHECKSUM, pe_checksum(words.sum() + payload_words, file_size), 4);
    return out;
}

std::string write_launcher_image(std::string_view prebuilt, const std::vector<ImageResource>& resources,
                                 const LauncherConstants& constants, std::string_view payload,
                                 const std::vector<std::u16string>& index_names,
                                 const std::vector<IndexRecord>& index)
{
    LauncherLayout layout(prebuilt, resources, constants, index_names);
    // The payload is summed before head is called, because the checksum in the header covers it.
    ImageChecksum words;
    words.add(payload);
    IndexFrame frame = layout.index_frame(index);
    std::string image = layout.head(payload.size(), words.sum(), frame);
    image += payload;
    image += layout.tail(payload.size(), frame);
    return image;
}

}  // namespace tavril
