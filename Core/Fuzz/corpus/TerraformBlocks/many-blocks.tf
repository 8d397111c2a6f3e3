# c0
// d
/* e { */
resource "aws_instance" "i0" {
  ami = "ami-0"
}
# c1
// d
/* e { */
resource "aws_instance" "i1" {
  ami = "ami-1"
}
# c2
// d
/* e { */
resource "aws_instance" "i2" {
  ami = "ami-2"
}
# c3
// d
/* e { */
resource "aws_instance" "i3" {
  ami = "ami-3"
}
# c4
// d
/* e { */
resource "aws_instance" "i4" {
  ami = "ami-4"
}
# c5
// d
/* e { */
resource "aws_instance" "i5" {
  ami = "ami-5"
}
# c6
// d
/* e { */
resource "aws_instance" "i6" {
  ami = "ami-6"
}
# c7
// d
/* e { */
resource "aws_instance" "i7" {
  ami = "ami-7"
}
# c8
// d
/* e { */
resource "aws_instance" "i8" {
  ami = "ami-8"
}
# c9
// d
/* e { */
resource "aws_instance" "i9" {
  ami = "ami-9"
}
# c10
// d
/* e { */
resource "aws_instance" "i10" {
  ami = "ami-10"
}
# c11
// d
/* e { */
resource "aws_instance" "i11" {
  ami = "ami-11"
}
# c12
// d
/* e { */
resource "aws_instance" "i12" {
  ami = "ami-12"
}
# c13
// d
/* e { */
resource "aws_instance" "i13" {
  ami = "ami-13"
}
# c14
// d
/* e { */
resource "aws_instance" "i14" {
  ami = "ami-14"
}
# c15
// d
/* e { */
resource "aws_instance" "i15" {
  ami = "ami-15"
}
# c16
// d
/* e { */
resource "aws_instance" "i16" {
  ami = "ami-16"
}
# c17
// d
/* e { */
resource "aws_instance" "i17" {
  ami = "ami-17"
}
# c18
// d
/* e { */
resource "aws_instance" "i18" {
  ami = "ami-18"
}
# c19
// d
/* e { */
resource "aws_instance" "i19" {
  ami = "ami-19"
}
# c20
// d
/* e { */
resource "aws_instance" "i20" {
  ami = "ami-20"
}
# c21
// d
/* e { */
resource "aws_instance" "i21" {
  ami = "ami-21"
}
# c22
// d
/* e { */
resource "aws_instance" "i22" {
  ami = "ami-22"
}
# c23
// d
/* e { */
resource "aws_instance" "i23" {
  ami = "ami-23"
}
# c24
// d
/* e { */
resource "aws_instance" "i24" {
  ami = "ami-24"
}
# c25
// d
/* e { */
resource "aws_instance" "i25" {
  ami = "ami-25"
}
# c26
// d
/* e { */
resource "aws_instance" "i26" {
  ami = "ami-26"
}
# c27
// d
/* e { */
resource "aws_instance" "i27" {
  ami = "ami-27"
}
# c28
// d
/* e { */
resource "aws_instance" "i28" {
  ami = "ami-28"
}
# c29
// d
/* e { */
resource "aws_instance" "i29" {
  ami = "ami-29"
}
# c30
// d
/* e { */
resource "aws_instance" "i30" {
  ami = "ami-30"
}
# c31
// d
/* e { */
resource "aws_instance" "i31" {
  ami = "ami-31"
}
# c32
// d
/* e { */
resource "aws_instance" "i32" {
  ami = "ami-32"
}
# c33
// d
/* e { */
resource "aws_instance" "i33" {
  ami = "ami-33"
}
# c34
// d
/* e { */
resource "aws_instance" "i34" {
  ami = "ami-34"
}
# c35
// d
/* e { */
resource "aws_instance" "i35" {
  ami = "ami-35"
}
# c36
// d
/* e { */
resource "aws_instance" "i36" {
  ami = "ami-36"
}
# c37
// d
/* e { */
resource "aws_instance" "i37" {
  ami = "ami-37"
}
# c38
// d
/* e { */
resource "aws_instance" "i38" {
  ami = "ami-38"
}
# c39
// d
/* e { */
resource "aws_instance" "i39" {
  ami = "ami-39"
}
# c40
// d
/* e { */
resource "aws_instance" "i40" {
  ami = "ami-40"
}
# c41
// d
/* e { */
resource "aws_instance" "i41" {
  ami = "ami-41"
}
# c42
// d
/* e { */
resource "aws_instance" "i42" {
  ami = "ami-42"
}
# c43
// d
/* e { */
resource "aws_instance" "i43" {
  ami = "ami-43"
}
# c44
// d
/* e { */
resource "aws_instance" "i44" {
  ami = "ami-44"
}
# c45
// d
/* e { */
resource "aws_instance" "i45" {
  ami = "ami-45"
}
# c46
// d
/* e { */
resource "aws_instance" "i46" {
  ami = "ami-46"
}
# c47
// d
/* e { */
resource "aws_instance" "i47" {
  ami = "ami-47"
}
# c48
// d
/* e { */
resource "aws_instance" "i48" {
  ami = "ami-48"
}
# c49
// d
/* e { */
resource "aws_instance" "i49" {
  ami = "ami-49"
}
# c50
// d
/* e { */
resource "aws_instance" "i50" {
  ami = "ami-50"
}
# c51
// d
/* e { */
resource "aws_instance" "i51" {
  ami = "ami-51"
}
# c52
// d
/* e { */
resource "aws_instance" "i52" {
  ami = "ami-52"
}
# c53
// d
/* e { */
resource "aws_instance" "i53" {
  ami = "ami-53"
}
# c54
// d
/* e { */
resource "aws_instance" "i54" {
  ami = "ami-54"
}
# c55
// d
/* e { */
resource "aws_instance" "i55" {
  ami = "ami-55"
}
# c56
// d
/* e { */
resource "aws_instance" "i56" {
  ami = "ami-56"
}
# c57
// d
/* e { */
resource "aws_instance" "i57" {
  ami = "ami-57"
}
# c58
// d
/* e { */
resource "aws_instance" "i58" {
  ami = "ami-58"
}
# c59
// d
/* e { */
resource "aws_instance" "i59" {
  ami = "ami-59"
}
# c60
// d
/* e { */
resource "aws_instance" "i60" {
  ami = "ami-60"
}
# c61
// d
/* e { */
resource "aws_instance" "i61" {
  ami = "ami-61"
}
# c62
// d
/* e { */
resource "aws_instance" "i62" {
  ami = "ami-62"
}
# c63
// d
/* e { */
resource "aws_instance" "i63" {
  ami = "ami-63"
}
# c64
// d
/* e { */
resource "aws_instance" "i64" {
  ami = "ami-64"
}
# c65
// d
/* e { */
resource "aws_instance" "i65" {
  ami = "ami-65"
}
# c66
// d
/* e { */
resource "aws_instance" "i66" {
  ami = "ami-66"
}
# c67
// d
/* e { */
resource "aws_instance" "i67" {
  ami = "ami-67"
}
# c68
// d
/* e { */
resource "aws_instance" "i68" {
  ami = "ami-68"
}
# c69
// d
/* e { */
resource "aws_instance" "i69" {
  ami = "ami-69"
}
# c70
// d
/* e { */
resource "aws_instance" "i70" {
  ami = "ami-70"
}
# c71
// d
/* e { */
resource "aws_instance" "i71" {
  ami = "ami-71"
}
# c72
// d
/* e { */
resource "aws_instance" "i72" {
  ami = "ami-72"
}
# c73
// d
/* e { */
resource "aws_instance" "i73" {
  ami = "ami-73"
}
# c74
// d
/* e { */
resource "aws_instance" "i74" {
  ami = "ami-74"
}
# c75
// d
/* e { */
resource "aws_instance" "i75" {
  ami = "ami-75"
}
# c76
// d
/* e { */
resource "aws_instance" "i76" {
  ami = "ami-76"
}
# c77
// d
/* e { */
resource "aws_instance" "i77" {
  ami = "ami-77"
}
# c78
// d
/* e { */
resource "aws_instance" "i78" {
  ami = "ami-78"
}
# c79
// d
/* e { */
resource "aws_instance" "i79" {
  ami = "ami-79"
}
# c80
// d
/* e { */
resource "aws_instance" "i80" {
  ami = "ami-80"
}
# c81
// d
/* e { */
resource "aws_instance" "i81" {
  ami = "ami-81"
}
# c82
// d
/* e { */
resource "aws_instance" "i82" {
  ami = "ami-82"
}
# c83
// d
/* e { */
resource "aws_instance" "i83" {
  ami = "ami-83"
}
# c84
// d
/* e { */
resource "aws_instance" "i84" {
  ami = "ami-84"
}
# c85
// d
/* e { */
resource "aws_instance" "i85" {
  ami = "ami-85"
}
# c86
// d
/* e { */
resource "aws_instance" "i86" {
  ami = "ami-86"
}
# c87
// d
/* e { */
resource "aws_instance" "i87" {
  ami = "ami-87"
}
# c88
// d
/* e { */
resource "aws_instance" "i88" {
  ami = "ami-88"
}
# c89
// d
/* e { */
resource "aws_instance" "i89" {
  ami = "ami-89"
}
# c90
// d
/* e { */
resource "aws_instance" "i90" {
  ami = "ami-90"
}
# c91
// d
/* e { */
resource "aws_instance" "i91" {
  ami = "ami-91"
}
# c92
// d
/* e { */
resource "aws_instance" "i92" {
  ami = "ami-92"
}
# c93
// d
/* e { */
resource "aws_instance" "i93" {
  ami = "ami-93"
}
# c94
// d
/* e { */
resource "aws_instance" "i94" {
  ami = "ami-94"
}
# c95
// d
/* e { */
resource "aws_instance" "i95" {
  ami = "ami-95"
}
# c96
// d
/* e { */
resource "aws_instance" "i96" {
  ami = "ami-96"
}
# c97
// d
/* e { */
resource "aws_instance" "i97" {
  ami = "ami-97"
}
# c98
// d
/* e { */
resource "aws_instance" "i98" {
  ami = "ami-98"
}
# c99
// d
/* e { */
resource "aws_instance" "i99" {
  ami = "ami-99"
}
# c100
// d
/* e { */
resource "aws_instance" "i100" {
  ami = "ami-100"
}
# c101
// d
/* e { */
resource "aws_instance" "i101" {
  ami = "ami-101"
}
# c102
// d
/* e { */
resource "aws_instance" "i102" {
  ami = "ami-102"
}
# c103
// d
/* e { */
resource "aws_instance" "i103" {
  ami = "ami-103"
}
# c104
// d
/* e { */
resource "aws_instance" "i104" {
  ami = "ami-104"
}
# c105
// d
/* e { */
resource "aws_instance" "i105" {
  ami = "ami-105"
}
# c106
// d
/* e { */
resource "aws_instance" "i106" {
  ami = "ami-106"
}
# c107
// d
/* e { */
resource "aws_instance" "i107" {
  ami = "ami-107"
}
# c108
// d
/* e { */
resource "aws_instance" "i108" {
  ami = "ami-108"
}
# c109
// d
/* e { */
resource "aws_instance" "i109" {
  ami = "ami-109"
}
# c110
// d
/* e { */
resource "aws_instance" "i110" {
  ami = "ami-110"
}
# c111
// d
/* e { */
resource "aws_instance" "i111" {
  ami = "ami-111"
}
# c112
// d
/* e { */
resource "aws_instance" "i112" {
  ami = "ami-112"
}
# c113
// d
/* e { */
resource "aws_instance" "i113" {
  ami = "ami-113"
}
# c114
// d
/* e { */
resource "aws_instance" "i114" {
  ami = "ami-114"
}
# c115
// d
/* e { */
resource "aws_instance" "i115" {
  ami = "ami-115"
}
# c116
// d
/* e { */
resource "aws_instance" "i116" {
  ami = "ami-116"
}
# c117
// d
/* e { */
resource "aws_instance" "i117" {
  ami = "ami-117"
}
# c118
// d
/* e { */
resource "aws_instance" "i118" {
  ami = "ami-118"
}
# c119
// d
/* e { */
resource "aws_instance" "i119" {
  ami = "ami-119"
}
# c120
// d
/* e { */
resource "aws_instance" "i120" {
  ami = "ami-120"
}
# c121
// d
/* e { */
resource "aws_instance" "i121" {
  ami = "ami-121"
}
# c122
// d
/* e { */
resource "aws_instance" "i122" {
  ami = "ami-122"
}
# c123
// d
/* e { */
resource "aws_instance" "i123" {
  ami = "ami-123"
}
# c124
// d
/* e { */
resource "aws_instance" "i124" {
  ami = "ami-124"
}
# c125
// d
/* e { */
resource "aws_instance" "i125" {
  ami = "ami-125"
}
# c126
// d
/* e { */
resource "aws_instance" "i126" {
  ami = "ami-126"
}
# c127
// d
/* e { */
resource "aws_instance" "i127" {
  ami = "ami-127"
}
# c128
// d
/* e { */
resource "aws_instance" "i128" {
  ami = "ami-128"
}
# c129
// d
/* e { */
resource "aws_instance" "i129" {
  ami = "ami-129"
}
# c130
// d
/* e { */
resource "aws_instance" "i130" {
  ami = "ami-130"
}
# c131
// d
/* e { */
resource "aws_instance" "i131" {
  ami = "ami-131"
}
# c132
// d
/* e { */
resource "aws_instance" "i132" {
  ami = "ami-132"
}
# c133
// d
/* e { */
resource "aws_instance" "i133" {
  ami = "ami-133"
}
# c134
// d
/* e { */
resource "aws_instance" "i134" {
  ami = "ami-134"
}
# c135
// d
/* e { */
resource "aws_instance" "i135" {
  ami = "ami-135"
}
# c136
// d
/* e { */
resource "aws_instance" "i136" {
  ami = "ami-136"
}
# c137
// d
/* e { */
resource "aws_instance" "i137" {
  ami = "ami-137"
}
# c138
// d
/* e { */
resource "aws_instance" "i138" {
  ami = "ami-138"
}
# c139
// d
/* e { */
resource "aws_instance" "i139" {
  ami = "ami-139"
}
# c140
// d
/* e { */
resource "aws_instance" "i140" {
  ami = "ami-140"
}
# c141
// d
/* e { */
resource "aws_instance" "i141" {
  ami = "ami-141"
}
# c142
// d
/* e { */
resource "aws_instance" "i142" {
  ami = "ami-142"
}
# c143
// d
/* e { */
resource "aws_instance" "i143" {
  ami = "ami-143"
}
# c144
// d
/* e { */
resource "aws_instance" "i144" {
  ami = "ami-144"
}
# c145
// d
/* e { */
resource "aws_instance" "i145" {
  ami = "ami-145"
}
# c146
// d
/* e { */
resource "aws_instance" "i146" {
  ami = "ami-146"
}
# c147
// d
/* e { */
resource "aws_instance" "i147" {
  ami = "ami-147"
}
# c148
// d
/* e { */
resource "aws_instance" "i148" {
  ami = "ami-148"
}
# c149
// d
/* e { */
resource "aws_instance" "i149" {
  ami = "ami-149"
}
# c150
// d
/* e { */
resource "aws_instance" "i150" {
  ami = "ami-150"
}
# c151
// d
/* e { */
resource "aws_instance" "i151" {
  ami = "ami-151"
}
# c152
// d
/* e { */
resource "aws_instance" "i152" {
  ami = "ami-152"
}
# c153
// d
/* e { */
resource "aws_instance" "i153" {
  ami = "ami-153"
}
# c154
// d
/* e { */
resource "aws_instance" "i154" {
  ami = "ami-154"
}
# c155
// d
/* e { */
resource "aws_instance" "i155" {
  ami = "ami-155"
}
# c156
// d
/* e { */
resource "aws_instance" "i156" {
  ami = "ami-156"
}
# c157
// d
/* e { */
resource "aws_instance" "i157" {
  ami = "ami-157"
}
# c158
// d
/* e { */
resource "aws_instance" "i158" {
  ami = "ami-158"
}
# c159
// d
/* e { */
resource "aws_instance" "i159" {
  ami = "ami-159"
}
# c160
// d
/* e { */
resource "aws_instance" "i160" {
  ami = "ami-160"
}
# c161
// d
/* e { */
resource "aws_instance" "i161" {
  ami = "ami-161"
}
# c162
// d
/* e { */
resource "aws_instance" "i162" {
  ami = "ami-162"
}
# c163
// d
/* e { */
resource "aws_instance" "i163" {
  ami = "ami-163"
}
# c164
// d
/* e { */
resource "aws_instance" "i164" {
  ami = "ami-164"
}
# c165
// d
/* e { */
resource "aws_instance" "i165" {
  ami = "ami-165"
}
# c166
// d
/* e { */
resource "aws_instance" "i166" {
  ami = "ami-166"
}
# c167
// d
/* e { */
resource "aws_instance" "i167" {
  ami = "ami-167"
}
# c168
// d
/* e { */
resource "aws_instance" "i168" {
  ami = "ami-168"
}
# c169
// d
/* e { */
resource "aws_instance" "i169" {
  ami = "ami-169"
}
# c170
// d
/* e { */
resource "aws_instance" "i170" {
  ami = "ami-170"
}
# c171
// d
/* e { */
resource "aws_instance" "i171" {
  ami = "ami-171"
}
# c172
// d
/* e { */
resource "aws_instance" "i172" {
  ami = "ami-172"
}
# c173
// d
/* e { */
resource "aws_instance" "i173" {
  ami = "ami-173"
}
# c174
// d
/* e { */
resource "aws_instance" "i174" {
  ami = "ami-174"
}
# c175
// d
/* e { */
resource "aws_instance" "i175" {
  ami = "ami-175"
}
# c176
// d
/* e { */
resource "aws_instance" "i176" {
  ami = "ami-176"
}
# c177
// d
/* e { */
resource "aws_instance" "i177" {
  ami = "ami-177"
}
# c178
// d
/* e { */
resource "aws_instance" "i178" {
  ami = "ami-178"
}
# c179
// d
/* e { */
resource "aws_instance" "i179" {
  ami = "ami-179"
}
# c180
// d
/* e { */
resource "aws_instance" "i180" {
  ami = "ami-180"
}
# c181
// d
/* e { */
resource "aws_instance" "i181" {
  ami = "ami-181"
}
# c182
// d
/* e { */
resource "aws_instance" "i182" {
  ami = "ami-182"
}
# c183
// d
/* e { */
resource "aws_instance" "i183" {
  ami = "ami-183"
}
# c184
// d
/* e { */
resource "aws_instance" "i184" {
  ami = "ami-184"
}
# c185
// d
/* e { */
resource "aws_instance" "i185" {
  ami = "ami-185"
}
# c186
// d
/* e { */
resource "aws_instance" "i186" {
  ami = "ami-186"
}
# c187
// d
/* e { */
resource "aws_instance" "i187" {
  ami = "ami-187"
}
# c188
// d
/* e { */
resource "aws_instance" "i188" {
  ami = "ami-188"
}
# c189
// d
/* e { */
resource "aws_instance" "i189" {
  ami = "ami-189"
}
# c190
// d
/* e { */
resource "aws_instance" "i190" {
  ami = "ami-190"
}
# c191
// d
/* e { */
resource "aws_instance" "i191" {
  ami = "ami-191"
}
# c192
// d
/* e { */
resource "aws_instance" "i192" {
  ami = "ami-192"
}
# c193
// d
/* e { */
resource "aws_instance" "i193" {
  ami = "ami-193"
}
# c194
// d
/* e { */
resource "aws_instance" "i194" {
  ami = "ami-194"
}
# c195
// d
/* e { */
resource "aws_instance" "i195" {
  ami = "ami-195"
}
# c196
// d
/* e { */
resource "aws_instance" "i196" {
  ami = "ami-196"
}
# c197
// d
/* e { */
resource "aws_instance" "i197" {
  ami = "ami-197"
}
# c198
// d
/* e { */
resource "aws_instance" "i198" {
  ami = "ami-198"
}
# c199
// d
/* e { */
resource "aws_instance" "i199" {
  ami = "ami-199"
}
# c200
// d
/* e { */
resource "aws_instance" "i200" {
  ami = "ami-200"
}
# c201
// d
/* e { */
resource "aws_instance" "i201" {
  ami = "ami-201"
}
# c202
// d
/* e { */
resource "aws_instance" "i202" {
  ami = "ami-202"
}
# c203
// d
/* e { */
resource "aws_instance" "i203" {
  ami = "ami-203"
}
# c204
// d
/* e { */
resource "aws_instance" "i204" {
  ami = "ami-204"
}
# c205
// d
/* e { */
resource "aws_instance" "i205" {
  ami = "ami-205"
}
# c206
// d
/* e { */
resource "aws_instance" "i206" {
  ami = "ami-206"
}
# c207
// d
/* e { */
resource "aws_instance" "i207" {
  ami = "ami-207"
}
# c208
// d
/* e { */
resource "aws_instance" "i208" {
  ami = "ami-208"
}
# c209
// d
/* e { */
resource "aws_instance" "i209" {
  ami = "ami-209"
}
# c210
// d
/* e { */
resource "aws_instance" "i210" {
  ami = "ami-210"
}
# c211
// d
/* e { */
resource "aws_instance" "i211" {
  ami = "ami-211"
}
# c212
// d
/* e { */
resource "aws_instance" "i212" {
  ami = "ami-212"
}
# c213
// d
/* e { */
resource "aws_instance" "i213" {
  ami = "ami-213"
}
# c214
// d
/* e { */
resource "aws_instance" "i214" {
  ami = "ami-214"
}
# c215
// d
/* e { */
resource "aws_instance" "i215" {
  ami = "ami-215"
}
# c216
// d
/* e { */
resource "aws_instance" "i216" {
  ami = "ami-216"
}
# c217
// d
/* e { */
resource "aws_instance" "i217" {
  ami = "ami-217"
}
# c218
// d
/* e { */
resource "aws_instance" "i218" {
  ami = "ami-218"
}
# c219
// d
/* e { */
resource "aws_instance" "i219" {
  ami = "ami-219"
}
# c220
// d
/* e { */
resource "aws_instance" "i220" {
  ami = "ami-220"
}
# c221
// d
/* e { */
resource "aws_instance" "i221" {
  ami = "ami-221"
}
# c222
// d
/* e { */
resource "aws_instance" "i222" {
  ami = "ami-222"
}
# c223
// d
/* e { */
resource "aws_instance" "i223" {
  ami = "ami-223"
}
# c224
// d
/* e { */
resource "aws_instance" "i224" {
  ami = "ami-224"
}
# c225
// d
/* e { */
resource "aws_instance" "i225" {
  ami = "ami-225"
}
# c226
// d
/* e { */
resource "aws_instance" "i226" {
  ami = "ami-226"
}
# c227
// d
/* e { */
resource "aws_instance" "i227" {
  ami = "ami-227"
}
# c228
// d
/* e { */
resource "aws_instance" "i228" {
  ami = "ami-228"
}
# c229
// d
/* e { */
resource "aws_instance" "i229" {
  ami = "ami-229"
}
# c230
// d
/* e { */
resource "aws_instance" "i230" {
  ami = "ami-230"
}
# c231
// d
/* e { */
resource "aws_instance" "i231" {
  ami = "ami-231"
}
# c232
// d
/* e { */
resource "aws_instance" "i232" {
  ami = "ami-232"
}
# c233
// d
/* e { */
resource "aws_instance" "i233" {
  ami = "ami-233"
}
# c234
// d
/* e { */
resource "aws_instance" "i234" {
  ami = "ami-234"
}
# c235
// d
/* e { */
resource "aws_instance" "i235" {
  ami = "ami-235"
}
# c236
// d
/* e { */
resource "aws_instance" "i236" {
  ami = "ami-236"
}
# c237
// d
/* e { */
resource "aws_instance" "i237" {
  ami = "ami-237"
}
# c238
// d
/* e { */
resource "aws_instance" "i238" {
  ami = "ami-238"
}
# c239
// d
/* e { */
resource "aws_instance" "i239" {
  ami = "ami-239"
}
# c240
// d
/* e { */
resource "aws_instance" "i240" {
  ami = "ami-240"
}
# c241
// d
/* e { */
resource "aws_instance" "i241" {
  ami = "ami-241"
}
# c242
// d
/* e { */
resource "aws_instance" "i242" {
  ami = "ami-242"
}
# c243
// d
/* e { */
resource "aws_instance" "i243" {
  ami = "ami-243"
}
# c244
// d
/* e { */
resource "aws_instance" "i244" {
  ami = "ami-244"
}
# c245
// d
/* e { */
resource "aws_instance" "i245" {
  ami = "ami-245"
}
# c246
// d
/* e { */
resource "aws_instance" "i246" {
  ami = "ami-246"
}
# c247
// d
/* e { */
resource "aws_instance" "i247" {
  ami = "ami-247"
}
# c248
// d
/* e { */
resource "aws_instance" "i248" {
  ami = "ami-248"
}
# c249
// d
/* e { */
resource "aws_instance" "i249" {
  ami = "ami-249"
}
# c250
// d
/* e { */
resource "aws_instance" "i250" {
  ami = "ami-250"
}
# c251
// d
/* e { */
resource "aws_instance" "i251" {
  ami = "ami-251"
}
# c252
// d
/* e { */
resource "aws_instance" "i252" {
  ami = "ami-252"
}
# c253
// d
/* e { */
resource "aws_instance" "i253" {
  ami = "ami-253"
}
# c254
// d
/* e { */
resource "aws_instance" "i254" {
  ami = "ami-254"
}
# c255
// d
/* e { */
resource "aws_instance" "i255" {
  ami = "ami-255"
}
# c256
// d
/* e { */
resource "aws_instance" "i256" {
  ami = "ami-256"
}
# c257
// d
/* e { */
resource "aws_instance" "i257" {
  ami = "ami-257"
}
# c258
// d
/* e { */
resource "aws_instance" "i258" {
  ami = "ami-258"
}
# c259
// d
/* e { */
resource "aws_instance" "i259" {
  ami = "ami-259"
}
# c260
// d
/* e { */
resource "aws_instance" "i260" {
  ami = "ami-260"
}
# c261
// d
/* e { */
resource "aws_instance" "i261" {
  ami = "ami-261"
}
# c262
// d
/* e { */
resource "aws_instance" "i262" {
  ami = "ami-262"
}
# c263
// d
/* e { */
resource "aws_instance" "i263" {
  ami = "ami-263"
}
# c264
// d
/* e { */
resource "aws_instance" "i264" {
  ami = "ami-264"
}
# c265
// d
/* e { */
resource "aws_instance" "i265" {
  ami = "ami-265"
}
# c266
// d
/* e { */
resource "aws_instance" "i266" {
  ami = "ami-266"
}
# c267
// d
/* e { */
resource "aws_instance" "i267" {
  ami = "ami-267"
}
# c268
// d
/* e { */
resource "aws_instance" "i268" {
  ami = "ami-268"
}
# c269
// d
/* e { */
resource "aws_instance" "i269" {
  ami = "ami-269"
}
# c270
// d
/* e { */
resource "aws_instance" "i270" {
  ami = "ami-270"
}
# c271
// d
/* e { */
resource "aws_instance" "i271" {
  ami = "ami-271"
}
# c272
// d
/* e { */
resource "aws_instance" "i272" {
  ami = "ami-272"
}
# c273
// d
/* e { */
resource "aws_instance" "i273" {
  ami = "ami-273"
}
# c274
// d
/* e { */
resource "aws_instance" "i274" {
  ami = "ami-274"
}
# c275
// d
/* e { */
resource "aws_instance" "i275" {
  ami = "ami-275"
}
# c276
// d
/* e { */
resource "aws_instance" "i276" {
  ami = "ami-276"
}
# c277
// d
/* e { */
resource "aws_instance" "i277" {
  ami = "ami-277"
}
# c278
// d
/* e { */
resource "aws_instance" "i278" {
  ami = "ami-278"
}
# c279
// d
/* e { */
resource "aws_instance" "i279" {
  ami = "ami-279"
}
# c280
// d
/* e { */
resource "aws_instance" "i280" {
  ami = "ami-280"
}
# c281
// d
/* e { */
resource "aws_instance" "i281" {
  ami = "ami-281"
}
# c282
// d
/* e { */
resource "aws_instance" "i282" {
  ami = "ami-282"
}
# c283
// d
/* e { */
resource "aws_instance" "i283" {
  ami = "ami-283"
}
# c284
// d
/* e { */
resource "aws_instance" "i284" {
  ami = "ami-284"
}
# c285
// d
/* e { */
resource "aws_instance" "i285" {
  ami = "ami-285"
}
# c286
// d
/* e { */
resource "aws_instance" "i286" {
  ami = "ami-286"
}
# c287
// d
/* e { */
resource "aws_instance" "i287" {
  ami = "ami-287"
}
# c288
// d
/* e { */
resource "aws_instance" "i288" {
  ami = "ami-288"
}
# c289
// d
/* e { */
resource "aws_instance" "i289" {
  ami = "ami-289"
}
# c290
// d
/* e { */
resource "aws_instance" "i290" {
  ami = "ami-290"
}
# c291
// d
/* e { */
resource "aws_instance" "i291" {
  ami = "ami-291"
}
# c292
// d
/* e { */
resource "aws_instance" "i292" {
  ami = "ami-292"
}
# c293
// d
/* e { */
resource "aws_instance" "i293" {
  ami = "ami-293"
}
# c294
// d
/* e { */
resource "aws_instance" "i294" {
  ami = "ami-294"
}
# c295
// d
/* e { */
resource "aws_instance" "i295" {
  ami = "ami-295"
}
# c296
// d
/* e { */
resource "aws_instance" "i296" {
  ami = "ami-296"
}
# c297
// d
/* e { */
resource "aws_instance" "i297" {
  ami = "ami-297"
}
# c298
// d
/* e { */
resource "aws_instance" "i298" {
  ami = "ami-298"
}
# c299
// d
/* e { */
resource "aws_instance" "i299" {
  ami = "ami-299"
}
