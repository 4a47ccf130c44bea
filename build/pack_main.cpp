// tavril-pack: turns an application folder (or a ready payload) into a
// one-file launcher.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "build/build_object.h"
#include "build/link_launcher.h"
#include "build/text_encoding.h"
#include "payload/payload_format.h"

namespace fs = std::filesystem;

namespace {

#ifndef TAVRIL_DEFAULT_RUNTIME_DIR
#define TAVRIL_DEFAULT_RUNTIME_DIR ""
#endif

std::u16string constant(const std::string& text, const char* option)
{
    auto wide = tavril::utf8_to_utf16(text);
    if (!wide)
        throw std::runtime_error(std::string(option) + ": not valid UTF-8");
    return *wide;
}

void check_payload_header(const fs::path& payload)
{
    std::ifstream in(payload, std::ios::binary);
    if (!in)
        throw std::runtime_error(payload.string() + ": cannot open");
    unsigned char header[PAYLOAD_HEADER_SIZE] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (in.gcount() != sizeof header || header[0] != PAYLOAD_MAGIC_0 || header[1] != PAYLOAD_MAGIC_1 ||
        header[2] != PAYLOAD_FLAG_ZSTD)
        throw std::runtime_error(payload.string() + ": not a payload (header is not \"QVY\"); "
                                 "--unchecked links it anyway");
}

// A scratch folder for the intermediate files of one run, removed at the end.
struct ScratchDir {
    fs::path path;
    ScratchDir()
    {
        char pattern[] = "/tmp/tavril-pack-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("cannot create a temporary folder");
        path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"tavril-pack: build a one-file Windows launcher from an application folder"};
    std::string payload, output, emit_object, company, product, version;
    std::string target_template = "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}";
    std::string runtime = TAVRIL_DEFAULT_RUNTIME_DIR;
    bool unchecked = false;
    app.add_option("--payload", payload, "link this ready payload file as it is")->check(CLI::ExistingFile);
    app.add_flag("--unchecked", unchecked, "with --payload: link it without checking its header");
    app.add_option("-o,--output", output, "launcher to write (OUT.exe)");
    app.add_option("--emit-object", emit_object,
                   "write only the build object (payload and constants) for linking by hand");
    app.add_option("--company", company, "company name")->required();
    app.add_option("--product", product, "product name")->required();
    app.add_option("--version", version, "version, e.g. 2.0.3.0")->required();
    app.add_option("--template", target_template, "target directory template")->capture_default_str();
    app.add_option("--runtime", runtime, "folder of the launcher runtime (libtavril_core.a, ...)")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    try {
        if (payload.empty())
            throw std::runtime_error("--payload is required");
        if (output.empty() == emit_object.empty())
            throw std::runtime_error("give exactly one of -o OUT.exe and --emit-object FILE.o");
        if (!unchecked)
            check_payload_header(payload);
        tavril::BuildConstants constants{constant(company, "--company"), constant(product, "--product"),
                                         constant(version, "--version"),
                                         constant(target_template, "--template")};
        tavril::Toolchain toolchain;
        toolchain.runtime_dir = runtime;
        ScratchDir scratch;
        fs::path assembly = scratch.path / "build_object.s";
        {
            std::ofstream out(assembly, std::ios::binary);
            out << tavril::build_object_assembly(constants, payload);
            if (!out)
                throw std::runtime_error(assembly.string() + ": cannot write");
        }
        fs::path object = emit_object.empty() ? scratch.path / "build_object.o" : fs::path(emit_object);
        tavril::assemble_object(toolchain, assembly, object);
        if (!output.empty())
            tavril::link_launcher(toolchain, object, std::nullopt, output);
    } catch (const std::exception& e) {
        std::cerr << "tavril-pack: error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
