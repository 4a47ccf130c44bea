#include "pack/inspect/launcher_face.h"

#include "pack/base/text_encoding.h"
#include "pack/image/resource_section.h"
#include "pack/image/version_info.h"
#include "pack/resources/icon_images.h"

namespace tavril {

ImageFace read_image_face(std::string_view image)
{
    ImageFace face;
    if (std::optional<IconResources> icon = executable_icon(image, "the image"))
        face.icon_images = icon->images;
    if (std::optional<ExecutableVersion> version = read_executable_version(image)) {
        for (const auto& [key, value] : version->strings)
            face.strings.emplace_back(utf16_to_utf8(key), utf16_to_utf8(value));
    }
    std::vector<ImageResource> manifests = image_resources(image, RESOURCE_MANIFEST);
    if (!manifests.empty()) {
        // The first identity is the assembly's own; those after it name
        // what it depends on.
        const std::string& text = manifests.front().data;
        size_t element = text.find("<assemblyIdentity");
        size_t end = element == std::string::npos ? element : text.find('>', element);
        size_t name = element == std::string::npos ? element : text.find(" name=\"", element);
        if (name != std::string::npos && name < end) {
            size_t start = name + 7;
            size_t quote = text.find('"', start);
            if (quote != std::string::npos)
                face.manifest_identity = text.substr(start, quote - start);
        }
    }
    return face;
}

nlohmann::ordered_json face_json(const ImageFace& launcher, const std::optional<ImageFace>& main)
{
    using Json = nlohmann::ordered_json;
    auto from = [&](bool same) { return !main ? Json(nullptr) : Json(same ? "main executable" : "build"); };
    auto main_value = [&](const std::string& key) -> const std::string* {
        if (!main)
            return nullptr;
        for (const auto& entry : main->strings) {
            // Version keys compare as the system's lookup compares them.
            if (ascii_lower(entry.first) == ascii_lower(key))
                return &entry.second;
        }
        return nullptr;
    };
    Json icon = nullptr;
    if (launcher.icon_images)
        icon = {{"images", launcher.icon_images->size()},
                {"from", from(main && main->icon_images && *main->icon_images == *launcher.icon_images)}};
    Json strings = Json::object();
    for (const auto& [key, value] : launcher.strings) {
        const std::string* theirs = main_value(key);
        strings[key] = {{"value", value}, {"from", from(theirs && *theirs == value)}};
    }
    Json face = {{"icon", icon}, {"version_strings", strings},
                 {"manifest_identity", launcher.manifest_identity.empty() ? Json(nullptr)
                                                                          : Json(launcher.manifest_identity)}};
    return face;
}

}  // namespace tavril
