# The programs trust one CA file that ships beside them (cacert.pem), never the system's
# store at run time. We take it from the build machine's ca-certificates bundle.
set(ORVANE_CA_SOURCE "" CACHE FILEPATH "PEM bundle of public CAs to ship as cacert.pem")
if(NOT ORVANE_CA_SOURCE)
  foreach(candidate /etc/ssl/certs/ca-certificates.crt /etc/pki/tls/certs/ca-bundle.crt /etc/ssl/cert.pem)
    if(EXISTS ${candidate})
      set(ORVANE_CA_SOURCE ${candidate})
      break()
    endif()
  endforeach()
endif()
if(NOT ORVANE_CA_SOURCE)
  message(FATAL_ERROR "No CA bundle found; install ca-certificates or set ORVANE_CA_SOURCE")
endif()
set(ORVANE_CA_FILE_NAME cacert.pem)
configure_file(${ORVANE_CA_SOURCE} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${ORVANE_CA_FILE_NAME} COPYONLY)
# Installed into the data folder (share/orvane), where the programs look after their own folder.
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${ORVANE_CA_FILE_NAME} DESTINATION ${ORVANE_INSTALL_DATADIR})
