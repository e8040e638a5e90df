# Run at build time (cmake -P) whenever a QML file changes: the bundle digest, a hash over every QML file's
# path below ui/ and bytes, names the resource folder of the entry file. Writes one source of the ui
# target with the digest and the entry under qrc:/mipo/ui/<digest>/, so that a QML edit rebuilds that
# source and the QML module it belongs to, and nothing else.
#   -DUI_DIR=<ui folder> -DFILES=<paths below it, ;-separated> -DENTRY=<entry file below it>
#   -DRCC=<rcc> -DOUTPUT_DIR=<folder of the generated files>
set(manifest "")
set(files ${FILES})
list(SORT files)
foreach(rel IN LISTS files)
    file(SHA256 "${UI_DIR}/${rel}" digest)
    string(APPEND manifest "${rel}:${digest}\n")
endforeach()
string(SHA256 bundle "${manifest}")

get_filename_component(entry_name "${ENTRY}" NAME)
file(WRITE "${OUTPUT_DIR}/qmlbundle.qrc.new"
    "<RCC><qresource prefix=\"/mipo/ui/${bundle}\">"
    "<file alias=\"${entry_name}\">${UI_DIR}/${ENTRY}</file></qresource></RCC>\n")
execute_process(COMMAND "${RCC}" --name mipo_qml_bundle --output "${OUTPUT_DIR}/qmlbundle_resource.cpp.new"
                        "${OUTPUT_DIR}/qmlbundle.qrc.new"
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "rcc could not compile the QML entry")
endif()
file(READ "${OUTPUT_DIR}/qmlbundle_resource.cpp.new" resource)
file(REMOVE "${OUTPUT_DIR}/qmlbundle.qrc.new" "${OUTPUT_DIR}/qmlbundle_resource.cpp.new")

# The entry's resource data sits in the same unit as the digest, so whatever reads the digest links it.
file(WRITE "${OUTPUT_DIR}/qmlbundledigest.cpp.new"
    "// Generated from the QML files when the program is built; edit them, not this file.\n"
    "#include \"ui/qmlbundle.h\"\n\n"
    "${resource}\n"
    "QString PetApp::qmlBundleDigest()\n{\n    return QStringLiteral(\"${bundle}\");\n}\n")
file(COPY_FILE "${OUTPUT_DIR}/qmlbundledigest.cpp.new" "${OUTPUT_DIR}/qmlbundledigest.cpp" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT_DIR}/qmlbundledigest.cpp.new")
