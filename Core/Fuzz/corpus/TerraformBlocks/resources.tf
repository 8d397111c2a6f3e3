terraform {
  required_providers {
    aws = { source = "hashicorp/aws", version = "~> 5.0" }
  }
}

provider "aws" {
  region = var.region
}

variable "region" {
  type    = string
  default = "ap-northeast-2"
}

resource "aws_s3_bucket" "logs" {
  bucket = "${var.prefix}-logs"
  tags   = { Name = "logs" }
}

locals {
  names = [for s in var.subnets : "${s.name}-${lower(s.zone)}"]
}

output "bucket" {
  value = aws_s3_bucket.logs.id
}
