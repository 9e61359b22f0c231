# The copyright file of a dynamically linked build: packaging/copyright less
# what only the static programs hold. Those carry pieces of the C and C++
# run-time libraries and so their licences; a program linked against the
# system's libraries holds only this project's code, and the libraries'
# own packages give their terms. Kept: the header (without its comment about
# the static link), the paragraph of this project's files and its licence.
# Used by the install of a dynamic build and by the test that holds
# debian/copyright to it.
function(base64_own_copyright input output_var)
    file(READ ${input} text)
    string(REGEX MATCH "^Format:[^\n]*\n([^\n]+\n)*" header "${text}")
    string(REGEX REPLACE "Comment:[^\n]*\n( [^\n]*\n)*" "" header "${header}")
    string(REGEX MATCH "\nFiles: \\*\n([^\n]+\n)*" files "${text}")
    string(REGEX MATCH "License: ([^\n]+)\n" license "${files}")
    set(license_name "${CMAKE_MATCH_1}")
    string(REGEX MATCH "\n\nLicense: ${license_name}\n([^\n]+\n)*" license "${text}")
    if(NOT header OR NOT files OR NOT license)
        message(FATAL_ERROR "${input}: no header, no \"Files: *\" paragraph or no text of its licence")
    endif()
    string(STRIP "${license}" license)
    set(${output_var} "${header}${files}\n${license}\n" PARENT_SCOPE)
endfunction()
