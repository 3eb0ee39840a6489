# cmake -DSHELL=page.html -DCSS=page.css -DJS=page.js -DOUT=shell.html -P inline.cmake
# Puts the style and the script into the page where @PAGE_CSS@ and @PAGE_JS@ stand.
file(READ ${SHELL} page)
file(READ ${CSS} css)
file(READ ${JS} js)
string(REPLACE "@PAGE_CSS@" "${css}" page "${page}")
string(REPLACE "@PAGE_JS@" "${js}" page "${page}")
file(WRITE ${OUT} "${page}")
