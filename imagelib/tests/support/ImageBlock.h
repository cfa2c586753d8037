#pragma once

#include <string>

namespace vexlo::test {

// The six values of a header block, in the order they must stand.
struct BlockValues {
    std::string image = "c2900-image";
    std::string family = "C2900";
    std::string feature = "IPBASE";
    std::string version = "11.2(8)B";
    std::string media = "flash";
    std::string sysdescr = "Switch software";
};

// A well-formed header block holding the values.
inline std::string MakeBlock(const BlockValues& v = {}) {
    return "QZ_BEGIN QZ_IMAGE$" + v.image + "$QZ_FAMILY$" + v.family + "$QZ_FEATURE$" + v.feature +
           "$QZ_VERSION$" + v.version + "$QZ_MEDIA$" + v.media + "$QZ_SYSDESCR$" + v.sysdescr +
           "$QZ_END$$";
}

}  // namespace vexlo::test
