#include "pack/image/signature_mark.h"

#include <stdexcept>

#include "pack/image/pe_image.h"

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

}  // namespace tavril
