# cmake --install: the programs, their modules and plugins/ in one folder
# (<prefix>/lib/kasuite), a link to each program in <prefix>/bin, one
# desktop entry per edition and the editions' icons in the hicolor theme.
include(GNUInstallDirs)
set(KA_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kasuite)

set(KA_EDITIONS kaAudio kaVideo kaImage kaPDF kaBook kaSuite)
set(KA_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Before anything is copied: the shared folders of the prefix that exist
# already, which the uninstall leaves. The suite's own folder is never one.
install(CODE "
  include(\"${PROJECT_SOURCE_DIR}/cmake/installtime.cmake\")
  ka_existing_folders(KA_FOLDERS_BEFORE \"\${CMAKE_INSTALL_PREFIX}\"
                      ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_DATADIR}/applications
                      ${KA_ICON_DIR})
")
install(TARGETS ${KA_EDITIONS} RUNTIME DESTINATION ${KA_INSTALL_DIR})
install(TARGETS ka_imagelib ka_netlib LIBRARY DESTINATION ${KA_INSTALL_DIR})
foreach(program ${KA_EDITIONS})
  install(FILES ${PROJECT_SOURCE_DIR}/res/${program}.svg
          DESTINATION ${KA_ICON_DIR})
endforeach()

# Edition: name, comment, categories. The programs open no file given as an
# argument, so the entries declare no MIME types.
function(ka_desktop_entry program name comment categories)
  set(KA_PROGRAM ${program})
  set(KA_NAME "${name}")
  set(KA_COMMENT "${comment}")
  set(KA_CATEGORIES "${categories}")
  # Filled in at install time, when the prefix is known.
  set(KA_EXEC_REF "@KA_EXEC@")
  set(KA_TRYEXEC_REF "@KA_TRYEXEC@")
  configure_file(${PROJECT_SOURCE_DIR}/res/desktop.in ${PROJECT_BINARY_DIR}/desktop/${program}.desktop.in @ONLY)
endfunction()
ka_desktop_entry(kaAudio "Ka Audio" "Convert, compress, merge, split and tag audio files"
                 "AudioVideo;Audio;")
ka_desktop_entry(kaVideo "Ka Video" "Convert, compress, merge, split and tag videos; GIFs and thumbnail sheets"
                 "AudioVideo;Video;")
ka_desktop_entry(kaImage "Ka Image" "Convert, compress and resize images; icons, PDFs and animations"
                 "Graphics;")
ka_desktop_entry(kaPDF "Ka PDF" "Render PDF pages to images and merge documents"
                 "Office;")
ka_desktop_entry(kaBook "Ka Book" "Convert e-books and documents"
                 "Office;")
ka_desktop_entry(kaSuite "Ka Suite" "Media tools for audio, video, images, PDFs and e-books"
                 "AudioVideo;Graphics;Office;")

# What depends on the prefix given at install time is written then; each file
# and link made here joins install_manifest.txt like those install() copies.
install(CODE "
  set(KA_DIR \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KA_INSTALL_DIR}\")
  execute_process(COMMAND \${CMAKE_COMMAND} -DDEST=\${KA_DIR}
                          -DMAGICK_SCRIPT=${PROJECT_SOURCE_DIR}/scripts/magick
                          -P ${PROJECT_SOURCE_DIR}/cmake/plugins.cmake
                  COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE KA_PLUGINS LIST_DIRECTORIES false RELATIVE \"\${KA_DIR}/plugins\" \"\${KA_DIR}/plugins/*\")
  list(SORT KA_PLUGINS)
  foreach(plugin \${KA_PLUGINS})
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${KA_INSTALL_DIR}/plugins/\${plugin}\")
  endforeach()
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
  foreach(program ${KA_EDITIONS})
    file(CREATE_LINK ../${KA_INSTALL_DIR}/\${program}
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
    ka_desktop_exec(KA_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
    ka_desktop_string(KA_TRYEXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
    configure_file(${PROJECT_BINARY_DIR}/desktop/\${program}.desktop.in
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/\${program}.desktop\" @ONLY)
    message(STATUS \"Installing: \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/\${program}.desktop\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/\${program}.desktop\")
  endforeach()
  # The folders this install made, for the uninstall.
  set(KA_RECORD \"\${CMAKE_INSTALL_PREFIX}/${KA_INSTALL_DIR}/install_folders.txt\")
  ka_record_folders(\"\${KA_RECORD}\" \"\${CMAKE_INSTALL_PREFIX}\" \"\${KA_FOLDERS_BEFORE}\"
                    \"\${CMAKE_INSTALL_MANIFEST_FILES}\")
  message(STATUS \"Installing: \${KA_RECORD}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${KA_RECORD}\")
")

# cmake --build <build> --target uninstall: removes every file and link of
# install_manifest.txt, then each folder the install made that is left
# empty.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)
