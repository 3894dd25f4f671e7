// The upload manager: the file set, the catalog and the chunked reads that
// the management protocol serves, and the console-visible dump of the set.
#include "ixo/eventlog/DiagnosticsUploadManager.h"

#include <cerrno>
#include <cstring>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/eventlog/DiagnosticsScrambler.h"
#include "ixo/foundation/FlashConfigData.h"

namespace {

void UploadDiags(std::ostream& os) { DiagnosticsUploadManager::GetInstance()->Dump(os); }

DiagnosticHandler uploadDiagnosticHandler(UploadDiags, "DiagnosticsUploadManager", 55);

} // namespace

DiagnosticsUploadManager* DiagnosticsUploadManager::GetInstance()
{
    // Never destroyed: a failure report at exit may still dump the set.
    static DiagnosticsUploadManager* instance = new DiagnosticsUploadManager;
    return instance;
}

StatusCode DiagnosticsUploadManager::Initialize()
{
    // A missing setting means scrambling on.
    unsigned long value = 1;
    (void)FlashConfigData::GetInstance()->GetValueUint32(FlashConfigData::EncryptDiag, value); // keeps the preset
    encryptDiags = value == 1;
    files.push_back(new FileDiagFile("", "", false, false, false, false));
    files.push_back(new DirectoryDiagFile("VxLxCLog.txt", "/bd0/Crashlogs", true, true, false, false));
    files.push_back(new FileDiagFile("RTPCORE1.z", "/bd0/RTPCORE1.z", false, false, true, false));
    files.push_back(new FileDiagFile("RTPCORE1.txt", "/bd0/RTPCORE1.txt", false, false, false, false));
    files.push_back(new FileDiagFile("VxLiveLog.txt", "diagLog", true, true, false, false));
    files.push_back(new DirectoryDiagFile("MfTestLog.txt", "/bd0/Testlogs", true, true, false, false));
    return StatusCode::Success;
}

StatusCode DiagnosticsUploadManager::OpenFiles()
{
    StatusCode result = StatusCode::Success;
    for (size_t i = 1; i < files.size(); ++i) {
        StatusCode status = files[i]->Open();
        if (result.ok()) {
            result = status;
        }
    }
    return result;
}

StatusCode DiagnosticsUploadManager::CloseFiles()
{
    StatusCode result = StatusCode::Success;
    for (size_t i = 1; i < files.size(); ++i) {
        StatusCode status = files[i]->Close();
        if (result.ok()) {
            result = status;
        }
    }
    return result;
}

StatusCode DiagnosticsUploadManager::Close(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= files.size()) {
        return StatusCode::NotFound;
    }
    return files[index]->Close();
}

std::string DiagnosticsUploadManager::GetFileList()
{
    std::string list;
    for (size_t i = 1; i < files.size(); ++i) {
        list += std::to_string(i) + "=" + files[i]->Name() + "\n";
    }
    return list;
}

int DiagnosticsUploadManager::ReadFromFile(int index, void* buffer, int nbytes)
{
    if (index < 0 || static_cast<size_t>(index) >= files.size()) {
        DiagnosticsErrorFlow << "ReadFromFile: !ValidIndex " << index << std::endl;
        errno = EBADF;
        return -1;
    }
    DiagFile* file = files[index];
    // The host chooses the chunk sizes: one too small for the header is
    // refused, and the header waits for a chunk that holds it.
    if (nbytes < 0 || nbytes < file->MinimumReadSize()) {
        DiagnosticsErrorFlow << "ReadFromFile: " << nbytes << " bytes cannot hold the header of " << file->Name()
                             << std::endl;
        errno = EINVAL;
        return -1;
    }
    file->ReadStart();
    char* at = static_cast<char*>(buffer);
    int headerLength = file->AddHeader(at);
    if (headerLength > 0) {
        DiagnosticsVRBLFlow << "header len " << headerLength << std::endl;
    }
    int n = file->Read(at + headerLength, nbytes - headerLength);
    if (n < 0) {
        // The title went out; what follows is the file's end, not a
        // shortened title.
        return headerLength > 0 ? headerLength : n;
    }
    if (file->Scrambled() && n > 0) {
        encryptData(at + headerLength, static_cast<unsigned long>(n));
    }
    return headerLength + n;
}

void DiagnosticsUploadManager::Dump(std::ostream& os)
{
    for (size_t i = 1; i < files.size(); ++i) {
        files[i]->Dump(os) << std::endl;
    }
    os << std::endl << "Encrypt diags = " << (encryptDiags ? 1 : 0) << std::endl;
}
