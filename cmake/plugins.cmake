# cmake -DDEST=<folder> -DMAGICK_SCRIPT=<file> -P plugins.cmake
set(P ${DEST}/plugins)
file(MAKE_DIRECTORY ${P}/ffmpeg ${P}/exiftool ${P}/poppler ${P}/qpdf ${P}/book)
set(links
  "ffmpeg/ffmpeg=/usr/bin/ffmpeg"
  "ffmpeg/ffprobe=/usr/bin/ffprobe"
  "exiftool/exiftool=/usr/bin/exiftool"
  "poppler/pdfinfo=/usr/bin/pdfinfo"
  "poppler/pdftoppm=/usr/bin/pdftoppm"
  "qpdf/qpdf=/usr/bin/qpdf"
  "book/ebook-convert=/usr/bin/ebook-convert"
  "book/ebook-meta=/usr/bin/ebook-meta")
foreach(l ${links})
  string(REPLACE "=" ";" pair ${l})
  list(GET pair 0 name)
  list(GET pair 1 target)
  file(CREATE_LINK ${target} ${P}/${name} SYMBOLIC)
endforeach()
file(COPY_FILE ${MAGICK_SCRIPT} ${P}/magick ONLY_IF_DIFFERENT)
file(CHMOD ${P}/magick PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
