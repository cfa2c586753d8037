# Writes the service's configuration file OUTPUT from the example INPUT
# (kestrind/kestrind.toml, every key shown with its default and commented
# out) and the service's header HEADER: the same keys and words, with root
# set, since the service names no root on its command line (where it would
# win over the file and could not be changed there).
#
#   cmake -DINPUT=... -DHEADER=... -DOUTPUT=... -P conffile.cmake
file(READ "${INPUT}" example)
file(READ "${HEADER}" header)
set(commented_root "\n#root = \"/srv/tftp\"\n")
string(FIND "${example}" "${commented_root}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${INPUT} has no line '#root = \"/srv/tftp\"' to set the service's root by")
endif()
string(REPLACE "${commented_root}" "\nroot = \"/srv/tftp\"\n" example "${example}")
file(WRITE "${OUTPUT}" "${header}${example}")
