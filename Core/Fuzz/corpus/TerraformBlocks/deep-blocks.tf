resource "null_resource" "deep" {
block0 {
block1 {
block2 {
block3 {
block4 {
block5 {
block6 {
block7 {
block8 {
block9 {
block10 {
block11 {
block12 {
block13 {
block14 {
block15 {
block16 {
block17 {
block18 {
block19 {
block20 {
block21 {
block22 {
block23 {
block24 {
block25 {
block26 {
block27 {
block28 {
block29 {
block30 {
block31 {
block32 {
block33 {
block34 {
block35 {
block36 {
block37 {
block38 {
block39 {
block40 {
block41 {
block42 {
block43 {
block44 {
block45 {
block46 {
block47 {
block48 {
block49 {
block50 {
block51 {
block52 {
block53 {
block54 {
block55 {
block56 {
block57 {
block58 {
block59 {
block60 {
block61 {
block62 {
block63 {
block64 {
block65 {
block66 {
block67 {
block68 {
block69 {
block70 {
block71 {
block72 {
block73 {
block74 {
block75 {
block76 {
block77 {
block78 {
block79 {
block80 {
block81 {
block82 {
block83 {
block84 {
block85 {
block86 {
block87 {
block88 {
block89 {
block90 {
block91 {
block92 {
block93 {
block94 {
block95 {
block96 {
block97 {
block98 {
block99 {
block100 {
block101 {
block102 {
block103 {
block104 {
block105 {
block106 {
block107 {
block108 {
block109 {
block110 {
block111 {
block112 {
block113 {
block114 {
block115 {
block116 {
block117 {
block118 {
block119 {
block120 {
block121 {
block122 {
block123 {
block124 {
block125 {
block126 {
block127 {
block128 {
block129 {
block130 {
block131 {
block132 {
block133 {
block134 {
block135 {
block136 {
block137 {
block138 {
block139 {
block140 {
block141 {
block142 {
block143 {
block144 {
block145 {
block146 {
block147 {
block148 {
block149 {
block150 {
block151 {
block152 {
block153 {
block154 {
block155 {
block156 {
block157 {
block158 {
block159 {
block160 {
block161 {
block162 {
block163 {
block164 {
block165 {
block166 {
block167 {
block168 {
block169 {
block170 {
block171 {
block172 {
block173 {
block174 {
block175 {
block176 {
block177 {
block178 {
block179 {
block180 {
block181 {
block182 {
block183 {
block184 {
block185 {
block186 {
block187 {
block188 {
block189 {
block190 {
block191 {
block192 {
block193 {
block194 {
block195 {
block196 {
block197 {
block198 {
block199 {
block200 {
block201 {
block202 {
block203 {
block204 {
block205 {
block206 {
block207 {
block208 {
block209 {
block210 {
block211 {
block212 {
block213 {
block214 {
block215 {
block216 {
block217 {
block218 {
block219 {
block220 {
block221 {
block222 {
block223 {
block224 {
block225 {
block226 {
block227 {
block228 {
block229 {
block230 {
block231 {
block232 {
block233 {
block234 {
block235 {
block236 {
block237 {
block238 {
block239 {
block240 {
block241 {
block242 {
block243 {
block244 {
block245 {
block246 {
block247 {
block248 {
block249 {
x = 1
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
}
