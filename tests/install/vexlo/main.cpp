// Builds a catalogue from a generated image through the installed library.
#include <vexlo/vexlo.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    // A writable array, because mkdtemp puts the final name into it.
    char directory[] = "/tmp/vexlo-consumer-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        std::perror("consumer: mkdtemp");
        return 1;
    }
    const std::string image = std::string(directory) + "/image.bin";
    const std::string catalogue = std::string(directory) + "/catalogue.idf";
    if (FILE* out = std::fopen(image.c_str(), "wb")) {
        std::fputs(
            "QZ_BEGIN QZ_IMAGE$img$QZ_FAMILY$F1$QZ_FEATURE$IP$QZ_VERSION$12.0(3)$"
            "QZ_MEDIA$flash$QZ_SYSDESCR$d$QZ_END$$",
            out);
        std::fclose(out);
    }

    // Each check adds 1 when it fails, as the comparison is evaluated before +=, so a single run
    // can count several failures.
    int failures = 0;
    {
        CIDFManager manager(catalogue.c_str());
        failures += manager.Add(image.c_str(), ParseKelImageHdr) != 1;
        failures += manager.Write() != 1;
    }
    {
        // A second manager under the same name, made after the first is gone, must get the record
        // from the file. The image's version 12.0(3) is above 11.2, so exactly one record is
        // expected.
        CIDFManager reloaded(catalogue.c_str());
        CImageObjList* newer = reloaded.GetObjList("11.2", CIDFManager::KT_VERSION);
        failures += newer == nullptr || newer->GetSize() != 1;
        // The caller owns the selected list; deleting null is harmless.
        delete newer;
    }
    failures += GetPF2DMMapMngr() == nullptr;
    failures += !(CKelVersion("11.2(8)B") < "12.0");
    std::printf("default version %s, failures %d\n", CKelVersion::m_szDefaultVersion, failures);

    std::remove(image.c_str());
    std::remove(catalogue.c_str());
    // remove deletes a directory only when it is empty, so both files go first.
    std::remove(directory);
    return failures == 0 ? 0 : 1;
}
