#include "pack/signature_mark.h"

#include <stdexcept>

#include "pack/file_io.h"
#include "pack/payload_inspect.h"
#include "pack/pe_image.h"

namespace tavril {

SignatureMark signature_mark(std::string_view head)
{
    PeImage image;
    try {
        image = read_pe_headers(head);
    } catch (const std::runtime_error&) {
        return SignatureMark::not_a_program;
    }
    // An empty directory entry means no table; its "address" is a file
    // offset, so 0 cannot hold one either.
    return image.certificates.size != 0 && image.certificates.rva != 0 ? SignatureMark::signed_program
                                                                       : SignatureMark::unsigned_program;
}

const char* signature_mark_text(SignatureMark mark)
{
    switch (mark) {
    case SignatureMark::signed_program:
        return "signed";
    case SignatureMark::unsigned_program:
        return "unsigned";
    case SignatureMark::not_a_program:
        break;
    }
    return "";
}

std::vector<std::string> unsigned_programs(const AppFolder& folder)
{
    std::vector<std::string> found;
    std::string head(FIRST_RECORD_HEAD_BYTES, '\0');
    for (const AppFile& file : folder.files) {
        InputFile input(file.source, file.is_link, &file.seen);
        size_t got = 0;
        while (got < head.size()) {
            size_t n = input.read(head.data() + got, head.size() - got);
            if (n == 0)
                break;
            got += n;
        }
        if (signature_mark(std::string_view(head.data(), got)) == SignatureMark::unsigned_program)
            found.push_back(file.name);
    }
    return found;
}

}  // namespace tavril
