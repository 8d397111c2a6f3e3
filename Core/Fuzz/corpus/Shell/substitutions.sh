echo $($($($($(a)))))
"unclosed
'
\