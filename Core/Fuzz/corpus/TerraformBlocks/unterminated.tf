resource "a" "b" {
  x = "open
  y = <<EOT
  {{{
