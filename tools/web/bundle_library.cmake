# Writes a kept JavaScript library into the page's built files with its
# licence notice in front, so the notice travels with every copy served:
#   cmake -DLIBRARY=.../qrcode.js -DPACKAGE_JSON=.../package.json
#         -DOUTPUT=... -P bundle_library.cmake
file(READ ${PACKAGE_JSON} package)
string(JSON name GET "${package}" name)
string(JSON version GET "${package}" version)
string(JSON licence GET "${package}" license)
if(NOT licence STREQUAL "MIT")
    message(FATAL_ERROR "${name} ${version} is under ${licence}: its notice below is the MIT one")
endif()
file(READ ${LIBRARY} code)
file(WRITE ${OUTPUT} "/*! ${name} ${version}, bundled from ${LIBRARY}
 *
 * Copyright (c) 2009 Kazuhiko Arase
 *
 * Permission is hereby granted, free of charge, to any person obtaining a
 * copy of this software and associated documentation files (the
 * \"Software\"), to deal in the Software without restriction, including
 * without limitation the rights to use, copy, modify, merge, publish,
 * distribute, sublicense, and/or sell copies of the Software, and to permit
 * persons to whom the Software is furnished to do so, subject to the
 * following conditions:
 *
 * The above copyright notice and this permission notice shall be included
 * in all copies or substantial portions of the Software.
 *
 * THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS
 * OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF
 * MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN
 * NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM,
 * DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR
 * OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE
 * USE OR OTHER DEALINGS IN THE SOFTWARE.
 */
${code}")
