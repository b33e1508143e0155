# Run with cmake -P: makes fresh throw-away certificates with scripts/make-test-certs.sh and writes
# them into a source file, so that the unit tests of both builds (the Windows one under wine) carry
# them without reading files from the build machine.
#   -DSCRIPT=make-test-certs.sh -DDIRECTORY=where-they-go -DOUTPUT=the-source-file
# A day old at most: the certificates are valid for a month, and a build made within the day need
# not compile the tests again. Made again at once when the script that makes them has changed (it
# may make other certificates now).
if(EXISTS "${OUTPUT}")
  file(TIMESTAMP "${OUTPUT}" made "%s" UTC)
  file(TIMESTAMP "${SCRIPT}" scriptChanged "%s" UTC)
  string(TIMESTAMP now "%s" UTC)
  math(EXPR age "${now} - ${made}")
  if(age LESS 86400 AND scriptChanged LESS made)
    return()
  endif()
endif()
execute_process(COMMAND "${SCRIPT}" "${DIRECTORY}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make-test-certs.sh failed (${result})")
endif()
set(text "// Made by tests/cmake/EmbedCertificates.cmake for this build; never edited.\n")
string(APPEND text "#include \"tests/support/EmbeddedCertificates.h\"\n\nnamespace embedded_certificates {\n")
foreach(name ca other-ca server unknown wrongname expired selfsigned)
  string(MAKE_C_IDENTIFIER "${name}" identifier)
  file(READ "${DIRECTORY}/${name}.pem" pem)
  string(APPEND text "const char* const ${identifier}Pem = R\"PEM(${pem})PEM\";\n")
  if(EXISTS "${DIRECTORY}/${name}.key")
    file(READ "${DIRECTORY}/${name}.key" key)
    string(APPEND text "const char* const ${identifier}Key = R\"PEM(${key})PEM\";\n")
  endif()
endforeach()
string(APPEND text "}  // namespace embedded_certificates\n")
file(WRITE "${OUTPUT}" "${text}")
