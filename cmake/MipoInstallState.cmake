# The last install step: the staged program folder is named after its payload (the digest of every
# installed file's path and digest), and install-state.ini is written, then moved, beside versions/.
set(base "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(stage "${base}/${MIPO_INSTALL_STAGE}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
list(SORT files)
set(listing "")
foreach(file IN LISTS files)
    file(SHA256 "${stage}/${file}" digest)
    string(APPEND listing "${digest}  ${file}\n")
endforeach()
string(SHA256 payload "${listing}")
string(SUBSTRING "${payload}" 0 16 short)
set(version_dir "${MIPO_INSTALL_SEQUENCE}-${short}")
file(REMOVE_RECURSE "${base}/versions/${version_dir}")
file(RENAME "${stage}" "${base}/versions/${version_dir}")
file(WRITE "${base}/install-state.ini.new"
    "[Install]\nSchema=mipo-qt-install/v1\nSequence=${MIPO_INSTALL_SEQUENCE}\nVersionDir=${version_dir}\n"
    "BusinessVersion=${MIPO_BUSINESS_VERSION}\nPayloadSHA256=${payload}\n")
file(CHMOD "${base}/install-state.ini.new" PERMISSIONS OWNER_READ OWNER_WRITE)
file(RENAME "${base}/install-state.ini.new" "${base}/install-state.ini")
message(STATUS "Installed: ${base}/versions/${version_dir}/Mipo")
