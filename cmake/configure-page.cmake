# configure_file at build time, for the translated manual page that po4a
# makes from man/encrypt.1.in: cmake -DINPUT=... -DOUTPUT=... -DPROJECT_NAME=...
# -DPROJECT_VERSION=... -Dbase64_man_package=... -P configure-page.cmake
configure_file(${INPUT} ${OUTPUT} @ONLY)
