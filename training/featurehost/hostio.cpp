// The training-feature host's shared input and output.
#include "hostio.h"

#include <bit>
#include <fstream>
#include <stdexcept>

#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "Vtrl/unicodestring.h"
#include "services.h"

namespace FeatureHost {

// Gives the commands common error handling, list reading, picture opening and row output. A
// command runs its body inside RunGuarded, so the other functions simply throw and the message and
// exit status are made in one place. A row file writes its tag and count when constructed, then
// takes values in call order, and has to be closed explicitly for a failed last write to be
// noticed. Values go out as raw memory, which is why the byte order is asserted here.
static_assert(std::endian::native == std::endian::little, "the row files are written as the machine holds them");

int RunGuarded(std::string_view command, const std::function<int()>& body)
{
    const auto say = [&](const std::string& what) {
        std::fprintf(stderr, "lumivex-featurehost %.*s: %s\n", static_cast<int>(command.size()), command.data(),
                     what.c_str());
    };
    try {
        return body();
    } catch (const Vtrl::CCheckException& error) {
        // Empty parameters are left out: a name N with the parameters a, empty and c reads "N: a;
        // c".
        std::string text = error.GetErrorName().ToUtf8();
        for (int i = 0; i < 3; ++i) {
            if (!error.GetParam(i).IsEmpty()) {
                text.append(i == 0 ? ": " : "; ");
                text.append(error.GetParam(i).ToUtf8());
            }
        }
        say(text);
    } catch (const Vtrl::CException& error) {
        say(error.what());
    } catch (const std::exception& error) {
        say(error.what());
    }
    // Reached only after a handler has run; otherwise the body's own status has been returned.
    return ExitFailed;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // getline removes only the line feed, so a list with Windows line ends could leave a
        // carriage return in each file name.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    // The loop ends alike at the end of the file and on a read error; this keeps a partly read
    // list from passing as whole.
    if (in.bad()) {
        throw std::runtime_error("cannot read " + path);
    }
    return lines;
}

Vtrl::CPtr<Image::IImage> OpenPicture(const std::string& path)
{
    // Loading is requested on each call, before the services are fetched, so commands need no
    // setup of their own.
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    TestSupport::LoadExtensions();
    const Vtrl::CPtr<Image::IImageServices> services = TestSupport::Services();
    const Vtrl::CPtr<Image::IImageFile> file = services->OpenImageFile(Vtrl::CUnicodeString::FromUtf8(path), 0);
    return file->GetPage(0);
}

CRowFile::CRowFile(const std::string& path, std::string_view tag, int32_t valuesPerRow) : m_path(path)
{
    // Checked before the file is opened, because opening would empty an existing one.
    Vtrl::CheckInternal(tag.size() == 8 && valuesPerRow > 0);
    m_file = std::fopen(path.c_str(), "wb");
    if (m_file == nullptr) {
        throw std::runtime_error("cannot create " + path);
    }
    Write(tag.data(), tag.size());
    Write(&valuesPerRow, sizeof valuesPerRow);
}

CRowFile::~CRowFile()
{
    // The file is still open here only if Close was not called, as when an exception unwinds the
    // command. The result is ignored, since a destructor should not throw.
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

void CRowFile::Write(const void* data, size_t bytes)
{
    Vtrl::CheckInternal(m_file != nullptr);
    if (bytes != 0 && std::fwrite(data, 1, bytes, m_file) != bytes) {
        throw std::runtime_error("cannot write " + m_path);
    }
}

void CRowFile::WriteInts(std::span<const int32_t> values)
{
    Write(values.data(), values.size_bytes());
}

void CRowFile::WriteFloats(std::span<const float> values)
{
    Write(values.data(), values.size_bytes());
}

void CRowFile::Close()
{
    // The member is cleared first because fclose ends the stream even when it fails: the
    // destructor then cannot close it twice, and a second Close does nothing.
    std::FILE* file = m_file;
    m_file = nullptr;
    if (file != nullptr && std::fclose(file) != 0) {
        throw std::runtime_error("cannot write " + m_path);
    }
}

} // namespace FeatureHost
