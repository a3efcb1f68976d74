# cmake -Dfrom=FILE -Dto=FILE -P copy_if_absent.cmake
# Copies `from` to `to` unless something is at `to` already: the sample
# picture goes beside the executable, and a picture the user put there in
# its place stays.
if(NOT EXISTS "${to}" AND NOT IS_SYMLINK "${to}")
  file(COPY_FILE "${from}" "${to}")
endif()
