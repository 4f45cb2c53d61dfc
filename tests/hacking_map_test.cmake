# HACKING.md's map holds to the tree: every file of src/ is named in it,
# and every file under src/ that it names exists.  A new file in src/ gets
# its line in HACKING.md's list; a moved or removed one takes its line
# along.
file(READ ${SOURCE_DIR}/HACKING.md map)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*)
set(faults "")
foreach(source ${sources})
  string(FIND "${map}" "${source} " at)
  if(at EQUAL -1)
    string(APPEND faults "\n  not in HACKING.md: ${source}")
  endif()
endforeach()
# Paths of files (a name with an extension) under src/; patterns with "*"
# name several and are left alone.
string(REGEX MATCHALL "src/[A-Za-z0-9_/]+\\.[a-z]+" named "${map}")
list(REMOVE_DUPLICATES named)
foreach(path ${named})
  if(NOT EXISTS ${SOURCE_DIR}/${path})
    string(APPEND faults "\n  named in HACKING.md, not in the tree: ${path}")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "HACKING.md's map differs from src/:${faults}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files of src/ in HACKING.md")
