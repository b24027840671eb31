# On Windows tesseract's language data ships beside the programs, in tessdata/ (the programs find
# it there, see agent/util/attachment_readers.cpp); scripts/windows puts the .traineddata files of
# Debian's language packages into the prefix's share/tessdata. Elsewhere the system's tesseract
# package brings its own.
if(WIN32)
  file(GLOB ORVANE_TESSDATA_FILES "${ORVANE_WINDOWS_PREFIX}/share/tessdata/*.traineddata")
  if(NOT ORVANE_TESSDATA_FILES)
    message(FATAL_ERROR "No tesseract language data in ${ORVANE_WINDOWS_PREFIX}/share/tessdata "
                        "(scripts/windows --libraries puts it there)")
  endif()
  file(COPY ${ORVANE_TESSDATA_FILES} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tessdata)
endif()
