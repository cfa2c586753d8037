// Prints what the library built from the table files beside this program:
// the device models of a family, and the feature description an image gets.

#include <cstdio>

#include "vexlo/vexlo.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vexlo_startup_probe FAMILY IMAGE\n");
        return 2;
    }
    CPF2DMMapMngr* map = GetPF2DMMapMngr();
    if (map == nullptr) {
        std::printf("no map\n");
        return 1;
    }
    CPF2DMMapObject* mapping = map->GetMapObject(argv[1], CPF2DMMapMngr::KT_PF_NAME);
    std::printf("models: %s\n", mapping == nullptr ? "(none)" : mapping->GetDeviceModels());

    CImageObject record(argv[2], ParseKelImageHdr);
    std::printf("description: %s\n", record.GetFeatureDescription());
    return 0;
}
